#pragma once
// Drives a running demo program from another process, the way a person would: reads the
// wizard's controls, clicks its buttons and the unit's, and answers its message boxes.
// Used by the walker and by the end-to-end test.
#include <windows.h>

#include <functional>
#include <string>

// What the wizard shows at one moment.
struct WizardPage {
    bool upperVisible = false;
    std::wstring upperText;
    bool messageVisible = false;
    std::wstring messageText;
    bool pictureVisible = false;
    bool agreeVisible = false;
    bool agreeEnabled = false;
    bool nextEnabled = false;
    int step = -1;  // as the unit's window reads it from the wizard; -1 unknown
};

// The text a page shows: the message box's when it is shown, else the upper text box's.
std::wstring ShownText(const WizardPage& page);

// A Windows path for a path that may be given in Unix form (Wine maps / to Z:).
std::wstring WindowsPath(const std::wstring& path);

class DemoSession {
public:
    DemoSession() = default;
    ~DemoSession();
    DemoSession(const DemoSession&) = delete;
    DemoSession& operator=(const DemoSession&) = delete;

    // Starts the program with `arguments` and waits for the wizard and the unit's window.
    bool Start(const std::wstring& program, const std::wstring& arguments, std::wstring& error);

    HWND Wizard() const { return wizard_; }
    HWND Unit() const { return unit_; }

    WizardPage Page() const;
    // Polls the page until `done` holds or `timeoutMs` passes; returns the last page seen.
    bool WaitForPage(const std::function<bool(const WizardPage&)>& done, DWORD timeoutMs, WizardPage& last) const;

    // Clicks a button and returns once its handler has run. Not for buttons whose handler
    // opens a modal window: use PostClick for those.
    bool Click(HWND window, int id) const;
    void PostClick(HWND window, int id) const;
    // Sends Next as the Enter key would, whether the button is enabled or not.
    void PressEnter() const;

    // The unit's window: one shown value, brought up to date first.
    std::wstring UnitValue(int id) const;

    // A message box of the program, and its text; null when none appears within the time.
    HWND WaitForMessageBox(DWORD timeoutMs) const;
    static std::wstring MessageBoxText(HWND box);
    // Presses the message box's button `id` (IDOK, IDCANCEL).
    static void Answer(HWND box, int id);

    // Waits for the program to end by itself.
    bool WaitForExit(DWORD timeoutMs, DWORD& exitCode) const;
    // Confirms Exit and waits for the end.
    bool ExitProgram(DWORD timeoutMs);
    void Kill();

    DWORD ProcessId() const { return processId_; }

private:
    HANDLE process_ = nullptr;
    DWORD processId_ = 0;
    HWND wizard_ = nullptr;
    HWND unit_ = nullptr;
};

// Saves what the screen shows as a 24-bit BMP file.
bool SaveScreenBitmap(const std::wstring& path);
