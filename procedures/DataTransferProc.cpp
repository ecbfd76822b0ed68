// Writes the data files into a fresh folder "482TN_UP" on the unit's volume and ejects the unit.
// The files go into the staging folder, which becomes "482TN_UP" once every one has read back
// whole: the unit sees the whole folder or none of it.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WorkerDialog.h"
#include "package/PackageReader.h"
#include "package/RecordCatalogue.h"
#include "procedures/Cleanup.h"
#include "procedures/Procedures.h"
#include "procedures/TransferSupport.h"

namespace {

// Step 11 waits for the re-plug; step 10 asks to close what holds the drive.
constexpr TransferEndSteps kDataEndSteps{11, 10};

void TransferData(IWorkerDialog& dialog)
{
    AppServices& services = dialog.Services();
    IVolumeServices& volume = services.volume;
    const wchar_t drive = dialog.Drive();

    uint64_t freeBytes = 0;
    std::wstring fileCountText;
    if (!QueryFreeSpaceAndFileCount(dialog, freeBytes, fileCountText)) {
        return;
    }
    int error = 0;
    const int fileCount = ParseDecimalInteger(fileCountText);

    // Entry 0 stands for the firmware, which this procedure does not handle.
    std::vector<std::wstring> deviceNames{std::wstring()};
    TemporaryFiles temporaryFiles(volume, services.log);
    temporaryFiles.Add(std::wstring());
    // Summed wide, so that no total can wrap around and pass the size test.
    uint64_t totalSize = 0;

    // Every record is read before the volume is touched.
    for (int k = 1; k < fileCount; ++k) {
        std::wstring name;
        error = ReadPackageRecord(services.package, FileNameRecordIndex(k), name, kRecordTextMode);
        if (error != 0) {
            temporaryFiles.RemoveFrom(0);
            dialog.PostProgress(kNotifyRecordUnreadable, error);
            return;
        }
        std::wstring temporaryPath;
        error = ReadPackageRecord(services.package, FileContentsRecordIndex(k), temporaryPath, kRecordFileMode);
        if (error != 0) {
            temporaryFiles.RemoveFrom(0);
            dialog.PostProgress(kNotifyExtractionFailed, error);
            return;
        }
        // Owned first, so that nothing after the extraction can leave the file behind.
        temporaryFiles.Add(temporaryPath);
        deviceNames.push_back(name);

        FileAttributeData attributes;
        if (!volume.ReadAttributes(temporaryPath, attributes)) {
            temporaryFiles.RemoveFrom(0);
            dialog.PostProgress(kNotifyFileAccessFailed, 0);
            return;
        }
        totalSize += attributes.size;
    }

    // Names come from the package: each must stay one file inside the folder.
    const std::wstring folder = RootPath(drive, kDataFolderName);
    const std::wstring stagingFolder = RootPath(drive, kDataStagingFolderName);
    std::vector<std::wstring> destinations(deviceNames.size());
    for (std::size_t k = 1; k < deviceNames.size(); ++k) {
        std::wstring finalPath;
        if (!FormDataFilePath(drive, deviceNames[k], finalPath)) {
            temporaryFiles.RemoveFrom(0);
            dialog.PostProgress(kNotifyFileAccessFailed, 0);
            return;
        }
        destinations[k] = DataFileStagingPath(drive, deviceNames[k]);
    }

    // The last moment to stop for an owner who cancelled: from here on the unit is written.
    if (dialog.Ending()) {
        temporaryFiles.RemoveFrom(0);
        return;
    }
    // The staging folder and the removal name of an old folder, which a cut-off run leaves, go
    // before the free-space test, which would otherwise count them against the update: after
    // one failed rename every later run would ask the owner to make room. Once one is gone the
    // free space is asked again.
    bool leftoverRemoved = false;
    const int leftovers = dialog.DeleteDataStaging(drive, leftoverRemoved);
    if (leftovers != 0) {
        temporaryFiles.RemoveFrom(0);
        dialog.PostProgress(kNotifyOldFilesNotRemovable, leftovers);
        dialog.PostProgress(kNotifyFileAccessFailed, 0);
        return;
    }
    if (leftoverRemoved && !QueryFreeBytes(dialog, freeBytes)) {
        temporaryFiles.RemoveFrom(0);
        return;
    }

    // An old folder would make room only after its removal below: not counted.
    if (totalSize > freeBytes) {
        temporaryFiles.RemoveFrom(0);
        dialog.PostProgress(kNotifyNotEnoughSpace, 0);
        return;
    }

    // The old folder: renamed out of the unit's way, then removed (see DeleteDataFolder). A
    // drive that has gone reads as no folder, and the staging folder's creation fails.
    FileAttributeData folderAttributes;
    if (volume.ReadAttributes(folder, folderAttributes)) {
        const int removal = dialog.DeleteDataFolder(drive);
        if (removal != 0) {
            temporaryFiles.RemoveFrom(0);
            dialog.PostProgress(kNotifyOldFilesNotRemovable, removal);
            dialog.PostProgress(kNotifyFileAccessFailed, 0);
            return;
        }
    }
    if (!volume.MakeDirectory(stagingFolder)) {
        LogFailedFileOperation(services.log, L"create folder", stagingFolder, volume.LastErrorCode());
        temporaryFiles.RemoveFrom(0);
        dialog.PostProgress(kNotifyFileAccessFailed, 0);
        return;
    }

    // A folder whose rename fails stays under the staging name, for the next run and the
    // cleanup to remove. After the rename, a file inside the renamed folder is flushed: on FAT a
    // folder's handle flushes nothing but the root's, while a file's flush writes the directory
    // entries of every folder above it, the folder's new name among them. One file is enough,
    // and the first is always there (a later entry of the same name only replaced its bytes).
    // A package with no data file leaves the folder empty: nothing to flush through, and the
    // eject writes out the rename.
    StagedRename rename{stagingFolder, folder, false, std::wstring()};
    if (deviceNames.size() > 1) {
        FormDataFilePath(drive, deviceNames[1], rename.flushAfterRename);
    }
    CopyEntriesThenEject(dialog, drive, temporaryFiles, destinations, 1, rename, kDataEndSteps);
}

}  // namespace

unsigned DataTransferProc(void* dialogObject)
{
    return RunTransfer(dialogObject, GateWorker::DataTransfer, TransferData);
}
