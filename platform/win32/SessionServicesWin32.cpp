#include "platform/win32/SessionServicesWin32.h"

#include <windows.h>

bool SessionServicesWin32::KeepAwake()
{
    // ES_CONTINUOUS keeps the state until it is set again; without ES_DISPLAY_REQUIRED the
    // screen may still go dark, which cuts nothing.
    return SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
}

void SessionServicesWin32::AllowSleep()
{
    SetThreadExecutionState(ES_CONTINUOUS);
}

bool SessionServicesWin32::BlockSessionEnd(WindowHandle window, const std::wstring& reason)
{
    return ShutdownBlockReasonCreate(static_cast<HWND>(window), reason.c_str()) != FALSE;
}

void SessionServicesWin32::UnblockSessionEnd(WindowHandle window)
{
    ShutdownBlockReasonDestroy(static_cast<HWND>(window));
}
