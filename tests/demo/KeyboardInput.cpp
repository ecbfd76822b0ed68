#include "tests/demo/KeyboardInput.h"

#include <vector>

namespace {

INPUT KeyInput(WORD key, DWORD flags)
{
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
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
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) {
        return nullptr;
    }
    return info.hwndFocus;
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs)
{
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
