// Decides the program's verdict on its own signature as soon as the wizard opens, so that the
// first page never waits for it. It posts nothing and holds only the gate: Windows may answer
// only after the wizard has ended and its dialog is gone, so the dialog itself shows a refusal
// when this worker has finished.
#include "platform/SignatureServices.h"
#include "procedures/Procedures.h"

unsigned SignatureCheckProc(void* gateObject)
{
    static_cast<ISignatureGate*>(gateObject)->Verdict();
    return 0;
}
