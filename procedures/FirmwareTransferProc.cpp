// Writes the firmware file into the root of the unit's volume and ejects the unit. The copy is
// made under the staging name and renamed once it has read back whole.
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

// Step 7 waits for the re-plug; step 6 asks to close what holds the drive.
constexpr TransferEndSteps kFirmwareEndSteps{7, 6};

void TransferFirmware(IWorkerDialog& dialog)
{
    AppServices& services = dialog.Services();
    IVolumeServices& volume = services.volume;
    const wchar_t drive = dialog.Drive();

    // The file count must be readable; its value does not matter for the firmware.
    uint64_t freeBytes = 0;
    std::wstring fileCount;
    if (!QueryFreeSpaceAndFileCount(dialog, freeBytes, fileCount)) {
        return;
    }
    std::wstring firmwareName;
    int error = ReadPackageRecord(services.package, FileNameRecordIndex(0), firmwareName, kRecordTextMode);
    if (error != 0) {
        dialog.PostProgress(kNotifyRecordUnreadable, error);
        return;
    }
    std::wstring temporaryPath;
    error = ReadPackageRecord(services.package, FileContentsRecordIndex(0), temporaryPath, kRecordFileMode);
    if (error != 0) {
        dialog.PostProgress(kNotifyExtractionFailed, error);
        return;
    }
    TemporaryFiles temporaryFiles(volume, services.log);
    temporaryFiles.Add(temporaryPath);

    // The name comes from the package: it must not be able to reach beyond one file in the
    // root of the volume. A name that cannot be written there is a file-access failure.
    // The firmware is entry 0 of the lists the copy takes, which writes it under the staging
    // name.
    std::vector<std::wstring> destinations{RootPath(drive, kFirmwareStagingName)};
    StagedRename rename{destinations[0], std::wstring(), true, std::wstring()};
    FileAttributeData attributes;
    if (!FormFirmwarePath(drive, firmwareName, rename.to) ||
        !volume.ReadAttributes(temporaryPath, attributes)) {
        temporaryFiles.RemoveFrom(0);
        dialog.PostProgress(kNotifyFileAccessFailed, 0);
        return;
    }
    // After the rename the renamed file itself is flushed: that writes its new directory entry.
    rename.flushAfterRename = rename.to;

    // The last moment to stop for an owner who cancelled: from here on the unit is written.
    if (dialog.Ending()) {
        temporaryFiles.RemoveFrom(0);
        return;
    }
    // A staging file that a cut-off run left goes before the free-space test, which would
    // otherwise count it against the update: after one failed run every later one would ask
    // the owner to make room. Once one is gone the free space is asked again.
    bool leftoverRemoved = false;
    const int leftovers = dialog.DeleteFirmwareStaging(drive, leftoverRemoved);
    if (leftovers != 0) {
        temporaryFiles.RemoveFrom(0);
        dialog.PostProgress(kNotifyOldFilesNotRemovable, leftovers);
        return;
    }
    if (leftoverRemoved && !QueryFreeBytes(dialog, freeBytes)) {
        temporaryFiles.RemoveFrom(0);
        return;
    }

    // An old firmware file would make room only after its removal below: not counted.
    if (attributes.size > freeBytes) {
        temporaryFiles.RemoveFrom(0);
        dialog.PostProgress(kNotifyNotEnoughSpace, 0);
        return;
    }

    // The old firmware file (the removal looks for a staging file again; it is gone by now).
    const int removal = dialog.DeleteFirmwareFile(drive);
    if (removal != 0) {
        temporaryFiles.RemoveFrom(0);
        dialog.PostProgress(kNotifyOldFilesNotRemovable, removal);
        return;
    }

    // Read back before the rename and the eject: a damaged firmware must not reach the unit's
    // installer.
    CopyEntriesThenEject(dialog, drive, temporaryFiles, destinations, 0, rename, kFirmwareEndSteps);
}

}  // namespace

unsigned FirmwareTransferProc(void* dialogObject)
{
    return RunTransfer(dialogObject, GateWorker::FirmwareTransfer, TransferFirmware);
}
