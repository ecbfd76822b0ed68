#include "procedures/TransferSupport.h"

#include "device/DeviceEject.h"
#include "package/FileNameRules.h"
#include "package/PackageReader.h"
#include "package/RecordCatalogue.h"
#include "procedures/Cleanup.h"

bool SignatureAllowsWriting(IWorkerDialog& dialog)
{
    const SignatureVerdict verdict = dialog.Services().signature.Verdict();
    if (verdict.undecided || dialog.Ending()) {
        return false;
    }
    if (verdict.refused) {
        dialog.PostProgress(kNotifyRecordUnreadable, verdict.errorCode);
        return false;
    }
    return true;
}

unsigned RunTransfer(void* dialogObject, GateWorker worker, void (*transfer)(IWorkerDialog&))
{
    IWorkerDialog& dialog = *static_cast<IWorkerDialog*>(dialogObject);
    if (SignatureAllowsWriting(dialog) && RunVersionGate(dialog, worker)) {
        transfer(dialog);
    }
    return 0;
}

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

namespace {

bool EqualIgnoringAsciiCase(const std::wstring& a, const std::wstring& b)
{
    const auto upper = [](wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool FormFirmwarePath(wchar_t drive, const std::wstring& name, std::wstring& path)
{
    if (!IsPlainDeviceFileName(name) || !FirmwareNameFitsUnitPath(name) ||
        EqualIgnoringAsciiCase(name, kFirmwareStagingName)) {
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

std::wstring DataFileStagingPath(wchar_t drive, const std::wstring& name)
{
    return RootPath(drive, kDataStagingFolderName) + L"\\" + name;
}

void LogFailedFileOperation(IDiagnosticsLog& log, const wchar_t* operation, const std::wstring& path,
                            uint32_t errorCode) noexcept
{
    // Called from destructors too: the event's name needs memory, and a line that cannot be
    // built is lost like any other log line, never thrown.
    try {
        std::wstring event = operation;
        event += L" failed";
        log.Write(LogLine(event.c_str()).Text(L"path", path).Number(L"error", errorCode));
    } catch (...) {
    }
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
        if (!m_volume.RemoveFile(path)) {
            LogFailedFileOperation(m_log, L"delete", path, m_volume.LastErrorCode());
        }
        path.clear();
    }
}

void TemporaryFiles::RemoveFrom(std::size_t first)
{
    for (std::size_t index = first; index < m_paths.size(); ++index) {
        Remove(index);
    }
}

namespace {

// The read-back never lets an exception out (a service that breaks that rule included): one
// would pass by the removal of what was written.
CopyVerification ReadBack(IVolumeServices& volume, const std::wstring& source, const std::wstring& destination)
{
    try {
        return volume.VerifyCopy(source, destination);
    } catch (...) {
        CopyVerification unreadable;
        unreadable.check = CopyCheck::Unreadable;
        unreadable.windowsError = kErrorNotEnoughMemory;
        return unreadable;
    }
}

// What became of a copy that failed or read back wrong.
enum class Disposal {
    Removed,    // removed, or never made
    Truncated,  // could not be removed; cut to zero bytes
    Kept,       // neither: the damaged file is still there
};

}  // namespace

VolumeCopyResult CopyOntoVolume(IVolumeServices& volume, IDiagnosticsLog& log, const std::wstring& source,
                                const std::wstring& destination)
{
    VolumeCopyResult result;
    uint32_t copyError = 0;
    if (!volume.CopyFileTo(source, destination, false)) {
        result.stage = VolumeCopyStage::CopyFailed;
        copyError = volume.LastErrorCode();
    } else {
        // The copy goes to the device first, and only then is it read back: on a volume that
        // caches writes, a unit pulled and plugged in again between the two would otherwise
        // hold a torn file that read back whole before the pull, and it would be flushed and
        // named as it is. Read back after the flush, the copy is what the device holds.
        if (!volume.FlushToDevice(destination)) {
            // A copy whose directory entry and allocation may still be only in the system's
            // cache is no whole copy: a pull now could leave it cut off or lost. It goes like a
            // failed copy.
            result.stage = VolumeCopyStage::FlushFailed;
            result.flushError = volume.LastErrorCode();
        } else {
            result.verification = ReadBack(volume, source, destination);
            if (result.verification.check != CopyCheck::Matches) {
                result.stage = VolumeCopyStage::VerifyFailed;
            } else {
                return result;
            }
        }
    }

    // The transfers copy under staging names, which the unit passes over; still, a copy that is
    // not known to be whole must not stay usable, nor fill the unit. What is left goes first,
    // and only then is anything logged: nothing that can fail for want of memory comes between.
    Disposal disposal = Disposal::Removed;
    uint32_t removalError = 0;
    uint32_t truncationError = 0;
    if (!volume.RemoveFile(destination)) {
        removalError = volume.LastErrorCode();
        // A copy that failed before it made the file leaves nothing behind. A completed copy
        // did make it: a path that is not found then is a drive gone during the read-back,
        // and the file is still on the unit.
        const bool neverMade =
            removalError == kErrorFileNotFound ||
            (removalError == kErrorPathNotFound && result.stage == VolumeCopyStage::CopyFailed);
        if (!neverMade) {
            // An empty file rather than a renamed one: it needs no guess at which names the
            // unit passes over, leaves no byte of the damaged file on the unit, and keeps the
            // name that the next run's cleanup removes.
            if (volume.TruncateFile(destination)) {
                disposal = Disposal::Truncated;
            } else {
                disposal = Disposal::Kept;
                truncationError = volume.LastErrorCode();
            }
        }
    }

    if (result.stage == VolumeCopyStage::CopyFailed) {
        log.Write(LogLine(L"copy failed").Text(L"source", source).Text(L"path", destination).Number(L"error", copyError));
    } else if (result.stage == VolumeCopyStage::FlushFailed) {
        LogFailedFileOperation(log, L"flush", destination, result.flushError);
    } else {
        // A copy that reads back unequal has no error code, only where it first differs.
        LogLine line(L"verify failed");
        line.Text(L"path", destination);
        if (result.verification.check == CopyCheck::Differs) {
            line.Number(L"offset", static_cast<int64_t>(result.verification.firstDifference));
        } else {
            line.Number(L"error", result.verification.windowsError);
        }
        log.Write(line);
    }
    if (disposal != Disposal::Removed) {
        LogFailedFileOperation(log, L"delete", destination, removalError);
    }
    if (disposal == Disposal::Truncated) {
        log.Write(LogLine(L"damaged copy truncated").Text(L"path", destination));
    } else if (disposal == Disposal::Kept) {
        LogFailedFileOperation(log, L"truncate", destination, truncationError);
    }
    // Kept only where it is seen: a copy that a write-protected volume refused made no file,
    // though its removal fails for the same reason.
    FileAttributeData left;
    result.damagedCopyKept = disposal == Disposal::Kept && volume.ReadAttributes(destination, left);
    if (result.damagedCopyKept) {
        result.removalError = removalError;
    }
    return result;
}

namespace {

// Ejects the unit and has the dialog show the page of the step that follows.
void EjectAndShowNextPage(IWorkerDialog& dialog, wchar_t drive, TransferEndSteps steps)
{
    AppServices& services = dialog.Services();
    if (EjectDevice(services.device, drive, services.log) == 0) {
        dialog.SetStep(steps.ejected);
    } else {
        // Next retries the eject once the user has closed what holds the drive.
        dialog.SetStep(steps.refused);
        dialog.PostEnableNext(true);
    }
    dialog.PostShowStepPage();
}

}  // namespace

void CopyEntriesThenEject(IWorkerDialog& dialog, wchar_t drive, TemporaryFiles& temporaryFiles,
                          const std::vector<std::wstring>& destinations, std::size_t first, const StagedRename& rename,
                          TransferEndSteps steps)
{
    AppServices& services = dialog.Services();
    IVolumeServices& volume = services.volume;
    for (std::size_t k = first; k < destinations.size(); ++k) {
        const VolumeCopyResult copy = CopyOntoVolume(volume, services.log, temporaryFiles.Path(k), destinations[k]);
        temporaryFiles.Remove(k);
        if (!copy.Succeeded()) {
            temporaryFiles.RemoveFrom(k + 1);
            // Also a damaged copy that could be neither removed nor emptied is a file-access
            // failure, not a request to delete files by hand: it lies under a staging name,
            // which the unit never installs from and the next run and the cleanup remove; the
            // log keeps the details (the failed removal and truncation).
            dialog.PostProgress(kNotifyFileAccessFailed, 0);
            return;
        }
    }
    // Every byte read back whole: only now does the unit see the update under its names. A
    // rename refused for a moment (something holds a file open) is tried again.
    if (!RenameRetryingRefusals(volume, services.log, rename.from, rename.to)) {
        services.log.Write(LogLine(L"rename failed")
                               .Text(L"path", rename.from)
                               .Text(L"to", rename.to)
                               .Number(L"error", volume.LastErrorCode()));
        // A whole copy under the staging name harms nothing, but it is not left behind.
        if (rename.removeOnFailure && !volume.RemoveFile(rename.from)) {
            LogFailedFileOperation(services.log, L"delete", rename.from, volume.LastErrorCode());
        }
        dialog.PostProgress(kNotifyFileAccessFailed, 0);
        return;
    }
    // The rename may still be only in the system's cache: the flush puts the new name on the
    // device before the eject. A flush that fails is logged and the eject still runs, and the
    // page is the one of success: the copy is whole on the device and the rename was done;
    // the eject itself writes out what the system still holds of the volume.
    if (!rename.flushAfterRename.empty() && !volume.FlushToDevice(rename.flushAfterRename)) {
        LogFailedFileOperation(services.log, L"flush", rename.flushAfterRename, volume.LastErrorCode());
    }
    EjectAndShowNextPage(dialog, drive, steps);
}

bool QueryFreeBytes(IWorkerDialog& dialog, uint64_t& freeBytes)
{
    AppServices& services = dialog.Services();
    const std::wstring directory = DriveDirectoryName(dialog.Drive());
    if (!services.volume.QueryTotalFreeBytes(directory, freeBytes)) {
        LogFailedFileOperation(services.log, L"free space", directory, services.volume.LastErrorCode());
        dialog.PostProgress(kNotifyDriveNotAccessible, 0);
        return false;
    }
    return true;
}

bool QueryFreeSpaceAndFileCount(IWorkerDialog& dialog, uint64_t& freeBytes, std::wstring& fileCountText)
{
    AppServices& services = dialog.Services();
    if (!QueryFreeBytes(dialog, freeBytes)) {
        return false;
    }
    const int error = ReadPackageRecord(services.package, kFileCountRecord, fileCountText, kRecordTextMode);
    if (error != 0) {
        dialog.PostProgress(kNotifyRecordUnreadable, error);
        return false;
    }
    return true;
}
