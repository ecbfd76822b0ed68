#pragma once
// The shared beginning of every worker procedure: drive scan, model test, drive fields,
// package version and the version comparison, with each worker's own notifications.
#include "platform/WorkerDialog.h"

enum class GateWorker { ConnectionCheck, FirmwareTransfer, DataTransfer, CompletionCheck };

// Runs the gate for `worker`. Returns true when the worker goes on after the gate (the
// transfers and the completion check); false when the gate has ended the worker, having posted
// what it had to post. The connection check is the gate alone: on success it sets step 4,
// posts notification 4 and returns false as well.
bool RunVersionGate(IWorkerDialog& dialog, GateWorker worker);
