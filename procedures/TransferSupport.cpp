#include "procedures/TransferSupport.h"

#include "device/DeviceEject.h"
#include "package/FileNameRules.h"
#include "package/PackageReader.h"
#include "package/RecordCatalogue.h"
#include "procedures/Cleanup.h"

std::wstring DriveDirectoryName(wchar_t drive)
{
    return std::wstring{drive, L':'};
}

std::wstring RootPath(wchar_t drive, const std::wstring& name)
{
    std::wstring path{drive, L':', L'\\'};
    path += name;
    return path;
}

bool FormFirmwarePath(wchar_t drive, const std::wstring& name, std::wstring& path)
{
    if (!IsPlainDeviceFileName(name) || !FirmwareNameFitsUnitPath(name)) {
        return false;
    }
    path = RootPath(drive, name);
    return true;
}

bool FormDataFilePath(wchar_t drive, const std::wstring& name, std::wstring& path)
{
    if (!IsPlainDeviceFileName(name) || !DataFileNameFitsUnitPath(name)) {
        return false;
    }
    path = RootPath(drive, kDataFolderName) + L"\\" + name;
    return true;
}

void TemporaryFiles::Add(const std::wstring& path)
{
    try {
        m_paths.push_back(path);
    } catch (...) {
        if (!path.empty()) {
            m_volume.RemoveFile(path);
        }
        throw;
    }
}

void TemporaryFiles::Remove(std::size_t index)
{
    std::wstring& path = m_paths[index];
    if (!path.empty()) {
        m_volume.RemoveFile(path);
        path.clear();
    }
}

void TemporaryFiles::RemoveFrom(std::size_t first)
{
    for (std::size_t index = first; index < m_paths.size(); ++index) {
        Remove(index);
    }
}

bool CopyOntoVolume(IVolumeServices& volume, const std::wstring& source, const std::wstring& destination)
{
    if (volume.CopyFileTo(source, destination, false)) {
        return true;
    }
    volume.RemoveFile(destination);
    return false;
}

void EjectAndShowNextPage(IWorkerDialog& dialog, wchar_t drive, int ejectedStep, int refusedStep)
{
    if (EjectDevice(dialog.Services().device, drive) == 0) {
        dialog.SetStep(ejectedStep);
    } else {
        // Next retries the eject once the user has closed what holds the drive.
        dialog.SetStep(refusedStep);
        dialog.PostEnableNext(true);
    }
    dialog.PostShowStepPage();
}

bool QueryFreeSpaceAndFileCount(IWorkerDialog& dialog, uint64_t& freeBytes, std::wstring& fileCountText)
{
    AppServices& services = dialog.Services();
    if (!services.volume.QueryTotalFreeBytes(DriveDirectoryName(dialog.Drive()), freeBytes)) {
        dialog.PostProgress(kNotifyDriveNotAccessible, 0);
        return false;
    }
    const int error = ReadPackageRecord(services.package, kFileCountRecord, fileCountText, kRecordTextMode);
    if (error != 0) {
        dialog.PostProgress(kNotifyRecordUnreadable, error);
        return false;
    }
    return true;
}
