// Decides the program's verdict on its own signature as soon as the wizard opens, so that the
// first page never waits for it and a refused program shows its error page at once.
#include "platform/WorkerDialog.h"
#include "procedures/Procedures.h"
#include "procedures/TransferSupport.h"

unsigned SignatureCheckProc(void* dialogObject)
{
    IWorkerDialog& dialog = *static_cast<IWorkerDialog*>(dialogObject);
    SignatureAllowsWriting(dialog);
    return 0;
}
