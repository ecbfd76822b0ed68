#pragma once
// One wizard per session: two wizards would copy to and eject the same unit side by side. The
// first start holds a named mutex in the session's namespace ("Local\"), so another user's
// session on the same PC does not count; a later start finds the running wizard's window by a
// property of the same name, brings it to the front and ends.
#include <windows.h>

#include <string>

class SingleWizardLock {
public:
    // `name` names the mutex (under "Local\") and the window property; the program and the
    // demo use names of their own.
    explicit SingleWizardLock(std::wstring name) : m_name(std::move(name)) {}
    // Releases the mutex when this start owned it.
    ~SingleWizardLock();
    SingleWizardLock(const SingleWizardLock&) = delete;
    SingleWizardLock& operator=(const SingleWizardLock&) = delete;

    // True: this start runs the wizard. An abandoned mutex (a wizard that crashed) counts as
    // free, and so does a mutex that cannot be made at all (better two wizards than none).
    // False: another wizard holds it; its window has been brought to the front if it appeared
    // within `waitMs` (it may be starting, or ending and waiting for a worker).
    bool Acquire(DWORD waitMs = 3000);

    // The wizard's window carries the property while it exists.
    void MarkWindow(HWND window) const;
    void UnmarkWindow(HWND window) const;

    const std::wstring& Name() const { return m_name; }

private:
    std::wstring m_name;
    HANDLE m_mutex = nullptr;
    bool m_owned = false;
};

// A top-level window that carries the property `name`, or null.
HWND FindMarkedWizardWindow(const std::wstring& name);

// Brings the window to the front, with its open message box or About box if any; restores it
// when minimised.
void BringWizardToFront(HWND window);
