// Maker and rights texts shown in the About box, the main dialog and the version
// information, and the program's version. Plain literals so the resource compiler, CMake
// and C++ can all use them; the version is written here and nowhere else.
#pragma once

#define QVR_COMPANY_NAME "QVR Instruments"
#define QVR_RIGHTS_NOTICE "Copyright (C) 2026 QVR Instruments. All rights reserved."

#define QVR_PROGRAM_VERSION "1.0.6.1"
#define QVR_PROGRAM_VERSION_NUMBERS 1, 0, 6, 1
