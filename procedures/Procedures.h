#pragma once
// Worker procedures. Each runs on a thread of its own with the dialog (an IWorkerDialog*) as its
// only argument, reports only by posted notifications and returns 0 on every path.
unsigned ConnectionCheckProc(void* dialog);
unsigned FirmwareTransferProc(void* dialog);
unsigned DataTransferProc(void* dialog);
unsigned CompletionCheckProc(void* dialog);
// Decides whether the program's own signature lets anything be written to the unit. Unlike the
// others it is given the signature gate (an ISignatureGate*), not the dialog, and posts nothing:
// the dialog may let its thread go and be gone before Windows answers.
unsigned SignatureCheckProc(void* gate);

using WorkerProc = unsigned (*)(void*);
