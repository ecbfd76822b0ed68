#pragma once
// What the Windows tests that drive the built program from outside share: where the build
// folder is, waiting for a condition, and reading a window's text.
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

inline std::wstring Environment(const wchar_t* name)
{
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

// The build folder as Windows sees it: a Unix path is reached through drive Z:.
inline std::wstring BuildDirectory()
{
    std::wstring path = Environment(L"QVR_BUILD_DIR");
    if (!path.empty() && path[0] == L'/') {
        path = L"Z:" + path;
    }
    for (wchar_t& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    while (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

// Polls `condition` every 50 ms until it holds (true) or `milliseconds` have passed (false).
template <typename Condition>
bool WaitFor(Condition condition, int milliseconds = 15000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A window's text, asked for as another process asks for it.
inline std::wstring TextOf(HWND window)
{
    const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const auto copied = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(static_cast<size_t>(copied));
    return text;
}
