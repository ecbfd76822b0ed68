#pragma once
// The session services on Windows: the calling thread's execution state keeps the system
// awake, and the shut-down block reason names the window while a shut-down or log-off waits.
#include "platform/SessionServices.h"

class SessionServicesWin32 final : public ISessionServices {
public:
    bool KeepAwake() override;
    void AllowSleep() override;
    bool BlockSessionEnd(WindowHandle window, const std::wstring& reason) override;
    void UnblockSessionEnd(WindowHandle window) override;
};
