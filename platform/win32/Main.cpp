// Program entry: builds the Windows services and runs the wizard. Windows DLLs are loaded from
// the system folder only, so nothing placed beside the program in a downloads folder is ever
// loaded in their place.
#include <windows.h>

#include "app/CQVR207App.h"
#include "app/RunLog.h"
#include "platform/win32/DiagnosticsLogWin32.h"
#include "platform/win32/DeviceServicesWin32.h"
#include "platform/win32/DialogHostWin32.h"
#include "platform/win32/PackagePlatformWin32.h"
#include "platform/win32/VolumeServicesWin32.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    PackagePlatformWin32 package;
    DeviceServicesWin32 device;
    VolumeServicesWin32 volume;
    DiagnosticsLogWin32 log;
    AppServices services{package, device, volume, log};
    LogRunStart(log, package, DescribeWindows());
    DialogHostWin32 host(instance);
    CQVR207App app(host, services);
    app.InitInstance();
    return 0;
}
