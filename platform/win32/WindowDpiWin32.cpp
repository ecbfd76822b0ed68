#include "platform/win32/WindowDpiWin32.h"

namespace {

// DPI awareness contexts are opaque handles; per-monitor v2 is the pseudo handle -4.
using AwarenessContext = HANDLE;
const AwarenessContext kPerMonitorAwareV2 = reinterpret_cast<AwarenessContext>(static_cast<INT_PTR>(-4));

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using GetWindowDpiAwarenessContextFunction = AwarenessContext(WINAPI*)(HWND);
using AreDpiAwarenessContextsEqualFunction = BOOL(WINAPI*)(AwarenessContext, AwarenessContext);

struct Windows10DpiFunctions {
    GetDpiForWindowFunction dpiForWindow = nullptr;
    GetWindowDpiAwarenessContextFunction windowContext = nullptr;
    AreDpiAwarenessContextsEqualFunction contextsEqual = nullptr;

    Windows10DpiFunctions()
    {
        // user32 is loaded with the program (it imports it), so no library is loaded here.
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        if (user32 == nullptr) {
            return;
        }
        dpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetDpiForWindow")));
        windowContext = reinterpret_cast<GetWindowDpiAwarenessContextFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetWindowDpiAwarenessContext")));
        contextsEqual = reinterpret_cast<AreDpiAwarenessContextsEqualFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(user32, "AreDpiAwarenessContextsEqual")));
    }
    bool Present() const { return dpiForWindow != nullptr && windowContext != nullptr && contextsEqual != nullptr; }
};

const Windows10DpiFunctions& Functions()
{
    static const Windows10DpiFunctions functions;
    return functions;
}

unsigned SystemDpi()
{
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) {
        return 96;
    }
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

}  // namespace

unsigned WindowLayoutDpi(HWND window)
{
    const Windows10DpiFunctions& functions = Functions();
    if (window != nullptr && functions.Present()) {
        const AwarenessContext context = functions.windowContext(window);
        if (context != nullptr && functions.contextsEqual(context, kPerMonitorAwareV2)) {
            const UINT dpi = functions.dpiForWindow(window);
            if (dpi != 0) {
                return dpi;
            }
        }
    }
    return SystemDpi();
}
