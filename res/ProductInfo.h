// Maker and rights texts shown in the About box, the main dialog and the version
// information. Plain literals so the resource compiler and C++ can both use them.
#pragma once

#define QVR_COMPANY_NAME "QVR Instruments"
#define QVR_RIGHTS_NOTICE "Copyright (C) 2026 QVR Instruments. All rights reserved."
