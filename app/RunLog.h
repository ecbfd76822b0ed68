#pragma once
// The opening lines of every run's diagnostics log: what program, what package, what system.
#include <string>

#include "platform/DiagnosticsLog.h"
#include "platform/PackagePlatform.h"

// Logs the program's version and the system, then the package's flags and version texts, or
// the package error code and the record that could not be read. Reads records 0 and 1 only.
void LogRunStart(IDiagnosticsLog& log, IPackagePlatform& package, const SystemDescription& system);
