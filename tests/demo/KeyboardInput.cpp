/*
 * Turns key lists into system input and watches where the keyboard focus goes, across process
 * boundaries. Input goes to whatever window is in the foreground, so a caller has to make sure of
 * that window before pressing keys. WaitUntil is the polling loop beneath WaitForKeysBack, which
 * combines the foreground window with KeyboardFocusOf to decide when keys can be sent again.
 * ActivationReport puts the same window state into words for messages.
 */
#include "tests/demo/KeyboardInput.h"

#include <cstdio>
#include <vector>

namespace {

INPUT KeyInput(WORD key, DWORD flags)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    // The virtual key alone selects the key here; the scan code goes along so that the resulting
    // key messages carry one too.
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = flags;
    return input;
}

}  // namespace

void PressKeys(std::initializer_list<WORD> keys)
{
    // One call for the whole chord, so the wizard's thread reads the keys with the key state
    // they give (Shift held for Shift+Tab, Alt for Alt+F4).
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        inputs.push_back(KeyInput(key, 0));
    }
    // Steps back before reading, since end() is no element: {VK_SHIFT, VK_TAB} becomes Shift down,
    // Tab down, Tab up, Shift up.
    for (auto key = keys.end(); key != keys.begin();) {
        --key;
        inputs.push_back(KeyInput(*key, KEYEVENTF_KEYUP));
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

HWND KeyboardFocusOf(HWND window)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    // GetFocus would see only the calling thread's queue; this call can ask about another
    // program's thread.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) {
        return nullptr;
    }
    return info.hwndFocus;
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
    // Counts only the sleeps, not the time spent in `done`. The condition is tested before the
    // limit, so 0 still gives one try and 100 gives three, at 0, 50 and 100.
    for (DWORD waited = 0;; waited += 50) {
        if (done()) {
            return true;
        }
        if (waited >= timeoutMs) {
            return false;
        }
        Sleep(50);
    }
}

namespace {

std::string Describe(HWND window, DWORD ownProcess)
{
    if (window == nullptr) {
        return "none";
    }
    char className[64] = {};
    GetClassNameA(window, className, 64);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char text[160];
    std::snprintf(text, sizeof(text), "%p (%s, id %d%s)", static_cast<void*>(window), className,
                  GetDlgCtrlID(window), process == ownProcess ? "" : ", another process");
    return text;
}

}  // namespace

std::string ActivationReport(HWND window)
{
    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(window, &process);
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    // A failed query prints "?", which keeps it apart from "none", a thread without such a window.
    const bool known = GetGUIThreadInfo(thread, &info) != FALSE;
    return "foreground " + Describe(GetForegroundWindow(), process) + "; in the program's thread: active " +
           (known ? Describe(info.hwndActive, process) : std::string("?")) + ", focus " +
           (known ? Describe(info.hwndFocus, process) : std::string("?")) + "; the window " +
           Describe(window, process) + (IsWindowEnabled(window) ? " enabled" : " disabled") +
           (IsWindowVisible(window) ? ", visible" : ", hidden") + (IsIconic(window) ? ", minimized" : "");
}

bool WaitForKeysBack(HWND window, DWORD timeoutMs, DWORD graceMs, const char* where)
{
    // Both outlive a single poll: the lambda captures them by reference to time one unbroken
    // stretch without an active window.
    bool noneActive = false;
    DWORD noneActiveSince = 0;
    return WaitUntil(
        [&] {
            const HWND foreground = GetForegroundWindow();
            if (foreground == window && KeyboardFocusOf(window) != nullptr) {
                return true;
            }
            if (foreground != nullptr && foreground != GetDesktopWindow()) {
                noneActive = false;  // a window is active: the system, or the program, chose it
                return false;
            }
            const DWORD now = GetTickCount();
            if (!noneActive) {
                noneActive = true;
                noneActiveSince = now;
            } else if (now - noneActiveSince >= graceMs) {
                std::printf("%s: no window was active for %lu ms (%s); the test activates the window\n", where,
                            static_cast<unsigned long>(now - noneActiveSince), ActivationReport(window).c_str());
                std::fflush(stdout);
                SetForegroundWindow(window);
                // Starts a new grace period, so another activation comes only after a further
                // `graceMs` without an active window.
                noneActive = false;
            }
            return false;
        },
        timeoutMs);
}
