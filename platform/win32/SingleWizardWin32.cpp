#include "platform/win32/SingleWizardWin32.h"

namespace {

// Any non-null handle marks the window.
HANDLE const kMark = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(1));
constexpr DWORD kPollMs = 100;

struct MarkedWindowSearch {
    const std::wstring* name;
    HWND found;
};

// A named callback: the 32-bit build needs the system's calling convention, which a lambda
// does not convert to.
BOOL CALLBACK CheckWindowMark(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<MarkedWindowSearch*>(parameter);
    if (GetPropW(window, search->name->c_str()) != nullptr) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

SingleWizardLock::~SingleWizardLock()
{
    if (m_owned) {
        ReleaseMutex(m_mutex);
    }
    if (m_mutex != nullptr) {
        CloseHandle(m_mutex);
    }
}

bool SingleWizardLock::Acquire(DWORD waitMs)
{
    if (m_owned) {
        return true;
    }
    if (m_mutex == nullptr) {
        m_mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + m_name).c_str());
    }
    if (m_mutex == nullptr) {
        return true;
    }
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        const DWORD wait = WaitForSingleObject(m_mutex, kPollMs);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
            m_owned = true;
            return true;
        }
        if (wait == WAIT_FAILED) {
            return true;
        }
        const HWND running = FindMarkedWizardWindow(m_name);
        if (running != nullptr) {
            BringWizardToFront(running);
            return false;
        }
        if (GetTickCount64() - start >= waitMs) {
            return false;
        }
    }
}

void SingleWizardLock::MarkWindow(HWND window) const
{
    SetPropW(window, m_name.c_str(), kMark);
}

void SingleWizardLock::UnmarkWindow(HWND window) const
{
    RemovePropW(window, m_name.c_str());
}

HWND FindMarkedWizardWindow(const std::wstring& name)
{
    MarkedWindowSearch search{&name, nullptr};
    EnumWindows(CheckWindowMark, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void BringWizardToFront(HWND window)
{
    if (IsIconic(window)) {
        ShowWindow(window, SW_RESTORE);
    }
    // A message box or the About box is the window that takes input while it is open.
    const HWND popup = GetLastActivePopup(window);
    SetForegroundWindow(popup != nullptr ? popup : window);
}
