// Checks that the unit reports the package's version and removes the update files.
#include "platform/WorkerDialog.h"
#include "device/VersionGate.h"
#include "procedures/Procedures.h"
#include "procedures/TransferSupport.h"

unsigned CompletionCheckProc(void* dialogObject)
{
    IWorkerDialog& dialog = *static_cast<IWorkerDialog*>(dialogObject);
    if (!RunVersionGate(dialog, GateWorker::CompletionCheck)) {
        return 0;
    }
    const wchar_t drive = dialog.Drive();
    int removal = dialog.DeleteFirmwareFile(drive);
    if (removal != 0) {
        // The folder is not tried: the user removes what is left by hand.
        dialog.PostProgress(kNotifyUpdatedFilesNotRemovable, removal);
        return 0;
    }
    removal = dialog.DeleteDataFolder(drive);
    if (removal != 0) {
        dialog.PostProgress(kNotifyUpdatedFilesNotRemovable, removal);
        return 0;
    }
    dialog.PostProgress(kNotifyUpdateCompleted, 0);
    return 0;
}
