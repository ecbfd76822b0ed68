#pragma once
// The application: prepares the common controls and runs the wizard dialog modally.
#include <cstdint>

#include "platform/Services.h"
#include "platform/Window.h"

// ICC_WIN95_CLASSES: every control class the templates may use.
constexpr uint32_t kCommonControlClasses = 0xFF;
// The key the application's settings would be stored under. The program stores none.
constexpr const wchar_t* kRegistryKeyName = L"アプリケーション ウィザードで生成されたローカル アプリケーション";

class CQVR207App {
public:
    CQVR207App(IDialogHost& host, AppServices& services) : m_host(host), m_services(services) {}
    // Runs the wizard to its end. Returns false: the program ends afterwards.
    bool InitInstance();
    // Whether the wizard's end let a thread go that is still inside the signature check, or was
    // when it was let go: whatever that check decided meanwhile, its thread may still use the
    // services, so the program must end at once (without destroying them or running any DLL's
    // detach code), not return.
    bool LeftAThreadRunning() const { return m_leftAThreadRunning; }

private:
    IDialogHost& m_host;
    AppServices& m_services;
    bool m_leftAThreadRunning = false;
};
