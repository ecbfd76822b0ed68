#pragma once
// What the Windows start-up code adds to the wizard's main window without the wizard knowing:
// told when the window exists and when it goes, and asked first about every message.
#include <windows.h>

class IWizardWindowHooks {
public:
    virtual ~IWizardWindowHooks() = default;
    // Before the dialog's own initialisation, so the hooks hold from the first page on.
    virtual void OnWizardWindowCreated(HWND window) = 0;
    // True when the hooks answer the message themselves; `result` is then the window's answer.
    virtual bool OnWizardWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
    // When the window is being destroyed, before the dialog waits for its workers.
    virtual void OnWizardWindowDestroyed(HWND window) = 0;
};
