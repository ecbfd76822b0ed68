#include "platform/WorkerDialog.h"
#include "device/VersionGate.h"
#include "procedures/Procedures.h"

unsigned ConnectionCheckProc(void* dialog)
{
    // The connection check is the gate alone; it reports every outcome by notification.
    RunVersionGate(*static_cast<IWorkerDialog*>(dialog), GateWorker::ConnectionCheck);
    return 0;
}
