#pragma once
// What the program sets for its whole process before anything else runs. Shared by the
// program's and the demo's entry, and called by the Windows tests, so the mode they check is
// the one the program runs with.
#include <windows.h>

// Windows DLLs come from the system folder only, so nothing placed beside the program in a
// downloads folder is loaded in their place. A drive without media (an empty card-reader slot,
// the unit while it restarts) answers the drive scan with an error instead of a system box
// that would hold the scan until someone clicks it. Returns the error mode now in force.
UINT PrepareProcess();

// The error-mode flags PrepareProcess adds to what the process inherited.
constexpr UINT kProgramErrorMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
