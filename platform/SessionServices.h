#pragma once
// What the wizard asks of the user's session while a transfer writes to the unit: that the PC
// does not sleep, and that shut-down and log-off wait, with a reason Windows shows. Sleep, a
// shut-down or a log-off in the middle of a copy cut it just as a pulled cable does.
#include <string>

#include "platform/VolumeServices.h"  // WindowHandle

class ISessionServices {
public:
    virtual ~ISessionServices() = default;
    // Keeps the system from sleeping until AllowSleep. The hold belongs to the calling thread
    // (the execution state is per thread): both are called on the window's thread.
    virtual bool KeepAwake() = 0;
    virtual void AllowSleep() = 0;
    // Windows names `window` with `reason` when a shut-down or log-off is asked for, until
    // UnblockSessionEnd. The window itself refuses WM_QUERYENDSESSION meanwhile.
    virtual bool BlockSessionEnd(WindowHandle window, const std::wstring& reason) = 0;
    virtual void UnblockSessionEnd(WindowHandle window) = 0;
};

// Services of a program that holds nothing: every request is granted and changes nothing.
ISessionServices& NoSessionServices();
