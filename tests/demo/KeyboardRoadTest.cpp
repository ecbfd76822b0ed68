// The whole update with the keyboard alone: the demo's real wizard window under Wine, driven
// by key presses given to the system as input to the foreground window, so that the program's
// own message loop and its dialog manager translate them as they would for a person. Only the
// unit's re-pluggings are done on the unit's window, as a person does them on the unit. At every
// page the focus must be on a visible, enabled control of the wizard.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/demo/DemoAutomation.h"
#include "tests/demo/KeyboardInput.h"
#include "tests/wording/PageWording.h"
#include "demo/VirtualUnitWindow.h"
#include "platform/Text.h"
#include "res/MessageCatalogue.h"
#include "res/resource.h"

namespace {

constexpr DWORD kPageTimeoutMs = 30000;
// How long the focus is given to settle where it belongs: as long as a page, since a loaded
// machine delays the wizard's thread as much for the one as for the other.
constexpr DWORD kFocusTimeoutMs = kPageTimeoutMs;
// How long a key that must change nothing is given to do something wrong.
constexpr DWORD kSettleMs = 400;
// How long no window at all may be active after a window on top of the wizard went before the
// test activates the wizard itself, as a person would by clicking it (WaitForKeysBack).
constexpr DWORD kNoWindowActiveGraceMs = 2000;

class DemoKeyboardRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_ = WindowsPath(EnvironmentValue(L"QVR_DEMO_EXE"));
        if (program_.empty()) {
            GTEST_SKIP() << "QVR_DEMO_EXE does not name the demo program";
        }
        base_ = TempFolder() + L"\\qvr_keys_" + std::to_wstring(GetCurrentProcessId());
        RemoveTree(base_);
    }

    void TearDown() override
    {
        session_.Kill();
        RemoveTree(base_);
        if (!copy_.empty()) {
            DeleteFileW(copy_.c_str());
        }
    }

    void Start(const std::wstring& program)
    {
        std::wstring error;
        ASSERT_TRUE(session_.Start(program, L"--base \"" + base_ + L"\"", error)) << Utf8(error);
        // The wizard is the window a person types into.
        SetForegroundWindow(session_.Wizard());
        ASSERT_TRUE(WizardGetsKeysBack("start"))
            << "the wizard did not become the foreground window with a focused control; "
            << ActivationReport(session_.Wizard());
    }

    // The wizard is the foreground window and a window of its thread has the focus; when no
    // window at all is active for a while, the test activates the wizard (WaitForKeysBack).
    bool WizardGetsKeysBack(const char* where) const
    {
        return WaitForKeysBack(session_.Wizard(), kPageTimeoutMs, kNoWindowActiveGraceMs, where);
    }

    // Opens the About box with the keys (Alt+Space, the system menu's last item, Enter); null when
    // it did not open.
    HWND OpenAboutBox(const char* where)
    {
        Press({VK_MENU, VK_SPACE});
        // The menu opens on the wizard's thread: Up and Enter must not come before it.
        const bool menuOpen = WaitFor([this] { return InMenu(); });
        EXPECT_TRUE(menuOpen) << where << ": Alt+Space opened no system menu; " << ActivationReport(session_.Wizard());
        if (!menuOpen) {
            return nullptr;
        }
        Press({VK_UP});
        Press({VK_RETURN});
        const HWND about = session_.WaitForMessageBox(kPageTimeoutMs);
        EXPECT_NE(about, nullptr) << where << ": Alt+Space, Up, Enter opened no About box";
        if (about == nullptr) {
            return nullptr;
        }
        EXPECT_EQ(GetDlgItem(about, IDC_EDIT_MESSAGE), nullptr) << where;
        EXPECT_EQ(GetWindow(about, GW_OWNER), session_.Wizard()) << where << ": the About box is not the wizard's";
        EXPECT_TRUE(WaitFor([about] { return GetForegroundWindow() == about; })) << where;
        return about;
    }

    // Enter closes the About box; the wizard has the keys again.
    void CloseAboutBox(const char* where, HWND about)
    {
        Press({VK_RETURN});
        EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); })) << where << ": Enter did not close the About box";
        EXPECT_TRUE(WizardGetsKeysBack(where))
            << where << ": the wizard did not get the focus back; " << ActivationReport(session_.Wizard());
    }

    // The wizard's thread is in a menu's modal loop.
    bool InMenu() const
    {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        if (GetGUIThreadInfo(GetWindowThreadProcessId(session_.Wizard(), nullptr), &info) &&
            (info.flags & (GUI_INMENUMODE | GUI_SYSTEMMENUMODE | GUI_POPUPMENUMODE)) != 0) {
            return true;
        }
        for (HWND window : TopLevelWindowsOf(session_.ProcessId())) {
            wchar_t className[16] = {};
            GetClassNameW(window, className, 16);
            if (lstrcmpW(className, L"#32768") == 0 && IsWindowVisible(window)) {
                return true;
            }
        }
        return false;
    }

    static void Press(std::initializer_list<WORD> keys) { PressKeys(keys); }

    template <class Condition>
    static bool WaitFor(Condition done, DWORD timeoutMs = kPageTimeoutMs)
    {
        return WaitUntil(done, timeoutMs);
    }

    // The window with the keyboard focus in the wizard's thread.
    HWND Focus() const { return KeyboardFocusOf(session_.Wizard()); }

    // The wizard's control with the focus, which must be visible and enabled; 0 otherwise.
    int FocusedControl(const char* where) const
    {
        const HWND focus = Focus();
        const bool inWizard = focus != nullptr && GetParent(focus) == session_.Wizard();
        EXPECT_TRUE(inWizard) << where << ": the focus is on no control of the wizard";
        if (!inWizard) {
            return 0;
        }
        const int id = GetDlgCtrlID(focus);
        EXPECT_TRUE(IsWindowVisible(focus)) << where << ": the focus is on hidden control " << id;
        EXPECT_TRUE(IsWindowEnabled(focus)) << where << ": the focus is on disabled control " << id;
        return id;
    }

    // Waits for the page of `step` showing `text`, then checks the focus is where it belongs.
    void ExpectPage(const char* where, int step, const std::wstring& text, bool nextEnabled, int focus)
    {
        WizardPage page;
        const bool reached = session_.WaitForPage(
            [&](const WizardPage& p) { return p.step == step && ShownText(p) == text && p.nextEnabled == nextEnabled; },
            kPageTimeoutMs, page);
        ASSERT_TRUE(reached) << where << ": saw step " << page.step << ", Next "
                             << (page.nextEnabled ? "enabled" : "disabled") << ", text \"" << Utf8(ShownText(page))
                             << "\"";
        EXPECT_TRUE(WaitFor([&] { return Focus() != nullptr && GetDlgCtrlID(Focus()) == focus; }, kFocusTimeoutMs))
            << where << ": the focus is on control " << (Focus() ? GetDlgCtrlID(Focus()) : 0) << ", not " << focus;
        FocusedControl(where);
    }

    // Presses Enter and checks that the page stays as it is.
    void ExpectEnterChangesNothing(const char* where)
    {
        const WizardPage before = session_.Page();
        Press({VK_RETURN});
        Sleep(kSettleMs);
        const WizardPage after = session_.Page();
        EXPECT_EQ(after.step, before.step) << where;
        EXPECT_EQ(ShownText(after), ShownText(before)) << where;
        EXPECT_EQ(after.nextEnabled, before.nextEnabled) << where;
        EXPECT_EQ(session_.WaitForMessageBox(0), nullptr) << where << ": Enter opened a window";
    }

    // `keys` open the exit question; Esc answers it with Cancel and the page stays.
    void ExpectExitQuestionCancelled(const char* where, std::initializer_list<WORD> keys)
    {
        const WizardPage before = session_.Page();
        Press(keys);
        const HWND box = session_.WaitForMessageBox(kPageTimeoutMs);
        ASSERT_NE(box, nullptr) << where << ": no exit question";
        EXPECT_EQ(DemoSession::MessageBoxText(box), PageWording(104)) << where;
        // Owned by the wizard, which the system activates again when the question goes.
        EXPECT_EQ(GetWindow(box, GW_OWNER), session_.Wizard()) << where << ": the question is not the wizard's";
        // Keys go to the foreground window: the question must have become it first.
        ASSERT_TRUE(WaitFor([box] { return GetForegroundWindow() == box; })) << where;
        Press({VK_ESCAPE});
        EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); })) << where << ": Esc did not answer the question";
        const WizardPage after = session_.Page();
        EXPECT_EQ(after.step, before.step) << where;
        EXPECT_EQ(ShownText(after), ShownText(before)) << where;
        EXPECT_TRUE(WizardGetsKeysBack(where))
            << where << ": the wizard did not get the focus back; " << ActivationReport(session_.Wizard());
    }

    // The unit's own buttons, pressed without taking the wizard's focus away: a person re-plugs
    // the unit itself, not a window.
    void OnUnit(int id) const
    {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(session_.Unit(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                            reinterpret_cast<LPARAM>(GetDlgItem(session_.Unit(), id)), SMTO_NORMAL, kPageTimeoutMs,
                            &result);
    }

    std::wstring program_;
    std::wstring base_;
    std::wstring copy_;
    DemoSession session_;
};

TEST_F(DemoKeyboardRoad, WholeUpdateWithKeysAlone)
{
    const DWORD started = GetTickCount();
    Start(program_);
    WizardPage first;
    ASSERT_TRUE(session_.WaitForPage([](const WizardPage& p) { return p.step == 0 && p.messageVisible; },
                                     kPageTimeoutMs, first));
    EXPECT_EQ(FocusedControl("introduction"), IDOK);

    Press({VK_RETURN});
    ExpectPage("terms", 1, PageWording(127), false, IDC_RADIO_AGREE);
    const std::wstring shots = EnvironmentValue(L"QVR_KEYBOARD_SHOTS");
    if (!shots.empty()) {
        EXPECT_TRUE(SaveScreenBitmap(WindowsPath(shots) + L"\\terms-focus-on-agree.bmp"));
    }
    ExpectEnterChangesNothing("terms before agreeing");

    // Tab and Shift+Tab go round the enabled, visible controls: the disabled Next is passed.
    std::vector<int> forward;
    for (int i = 0; i < 3; ++i) {
        const HWND before = Focus();
        Press({VK_TAB});
        EXPECT_TRUE(WaitFor([&] { return Focus() != before; }, kFocusTimeoutMs)) << "Tab moved nothing";
        forward.push_back(FocusedControl("Tab on the terms page"));
    }
    EXPECT_EQ(forward, (std::vector<int>{IDCANCEL, IDC_EDIT_MESSAGE, IDC_RADIO_AGREE}));
    std::vector<int> backward;
    for (int i = 0; i < 3; ++i) {
        const HWND before = Focus();
        Press({VK_SHIFT, VK_TAB});
        EXPECT_TRUE(WaitFor([&] { return Focus() != before; }, kFocusTimeoutMs)) << "Shift+Tab moved nothing";
        backward.push_back(FocusedControl("Shift+Tab on the terms page"));
    }
    EXPECT_EQ(backward, (std::vector<int>{IDC_EDIT_MESSAGE, IDCANCEL, IDC_RADIO_AGREE}));

    // Space checks the agree button; Next is then the default button that Enter presses.
    Press({VK_SPACE});
    ExpectPage("terms agreed", 1, PageWording(127), true, IDC_RADIO_AGREE);
    EXPECT_EQ(IsDlgButtonChecked(session_.Wizard(), IDC_RADIO_AGREE), static_cast<UINT>(BST_CHECKED));
    Press({VK_RETURN});
    ExpectPage("connect", 2, PageWording(114), true, IDOK);

    // Esc, Alt+F4 and the system menu's close all ask first; the question answers to Esc.
    ExpectExitQuestionCancelled("Esc", {VK_ESCAPE});
    ExpectExitQuestionCancelled("Alt+F4", {VK_MENU, VK_F4});
    EXPECT_EQ(FocusedControl("connect after the questions"), IDOK);

    // Alt+Space opens the system menu; its last item is the About box, which Enter closes.
    const HWND about = OpenAboutBox("About box on the connect page");
    ASSERT_NE(about, nullptr);
    CloseAboutBox("About box on the connect page", about);

    // Space presses the focused Next: the connection check offers the firmware.
    Press({VK_SPACE});
    ExpectPage("firmware offered", 4, PageWording(118), true, IDOK);
    Press({VK_RETURN});
    // The firmware is written and the unit ejected: Next is gone, Exit has the focus.
    ExpectPage("re-plug after the firmware", 7, PageWording(121), false, IDCANCEL);
    // The unit comes back while another window is active (the About box): Next is enabled while
    // no control of the wizard has the focus. Once the wizard is active again, the dialog manager
    // gives the focus back to Exit, and the wizard hands it on to Next, for which Exit only held
    // it: Enter goes on to the data instead of asking to exit.
    const HWND aboutAtReplug = OpenAboutBox("About box at the re-plug");
    ASSERT_NE(aboutAtReplug, nullptr);
    OnUnit(kVirtualPlug);
    WizardPage ready;
    ASSERT_TRUE(session_.WaitForPage(
        [](const WizardPage& p) { return p.step == 8 && ShownText(p) == PageWording(149) && p.nextEnabled; },
        kPageTimeoutMs, ready))
        << "the re-plug behind the About box: saw step " << ready.step;
    CloseAboutBox("About box at the re-plug", aboutAtReplug);
    ExpectPage("ready for the data", 8, PageWording(149), true, IDOK);
    Press({VK_RETURN});
    ExpectPage("re-plug after the data", 11, PageWording(150), false, IDCANCEL);
    OnUnit(kVirtualPlug);
    ExpectPage("update completed", 11, PageWording(122), false, IDCANCEL);
    EXPECT_EQ(session_.UnitValue(kVirtualValueVersion), L"105");

    // Exit with the keys: Esc asks, Enter answers OK, the program ends.
    Press({VK_ESCAPE});
    const HWND box = session_.WaitForMessageBox(kPageTimeoutMs);
    ASSERT_NE(box, nullptr) << "no exit question";
    EXPECT_EQ(DemoSession::MessageBoxText(box), PageWording(104));
    ASSERT_TRUE(WaitFor([box] { return GetForegroundWindow() == box; }));
    Press({VK_RETURN});
    DWORD exitCode = 1;
    EXPECT_TRUE(session_.WaitForExit(kPageTimeoutMs, exitCode)) << "Enter on the exit question did not end the program";
    std::printf("the keyboard road took %lu ms\n", static_cast<unsigned long>(GetTickCount() - started));
}

// A package that cannot be read: the error page at step 0 offers only Exit, which holds the
// focus. Enter presses the focused Exit, whose question Esc cancels; the page never moves on.
TEST_F(DemoKeyboardRoad, ErrorPageAtTheStartOffersOnlyExit)
{
    // A copy of the demo whose trailer digest no longer matches its record table.
    copy_ = TempFolder() + L"\\qvr_keys_damaged_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    ASSERT_TRUE(CopyFileW(program_.c_str(), copy_.c_str(), FALSE));
    HANDLE file = CreateFileW(copy_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    LARGE_INTEGER digestStart{};
    digestStart.QuadPart = size.QuadPart - 40;
    SetFilePointerEx(file, digestStart, nullptr, FILE_BEGIN);
    char first = 0;
    DWORD done = 0;
    ReadFile(file, &first, 1, &done, nullptr);
    const char damaged = first == 'x' ? 'y' : 'x';  // never a hexadecimal digit
    SetFilePointerEx(file, digestStart, nullptr, FILE_BEGIN);
    ASSERT_TRUE(WriteFile(file, &damaged, 1, &done, nullptr));
    CloseHandle(file);

    Start(copy_);
    std::wstring error = PageWording(112);
    ReplaceAll(error, L"%d", L"109");
    ExpectPage("error page", 0, error, false, IDCANCEL);
    ExpectExitQuestionCancelled("Enter on the error page", {VK_RETURN});
    EXPECT_EQ(FocusedControl("error page after the question"), IDCANCEL);
    // Tab passes only what can act: the message box and Exit.
    Press({VK_TAB});
    EXPECT_TRUE(WaitFor([this] { return Focus() && GetDlgCtrlID(Focus()) == IDC_EDIT_MESSAGE; }, kFocusTimeoutMs));
    FocusedControl("Tab on the error page");
    ExpectEnterChangesNothing("Enter in the error page's message box");
    Press({VK_TAB});
    EXPECT_TRUE(WaitFor([this] { return Focus() && GetDlgCtrlID(Focus()) == IDCANCEL; }, kFocusTimeoutMs));
    // Next's command itself, as other programs may send it: the page stays.
    SendMessageW(session_.Wizard(), WM_COMMAND, IDOK, 0);
    Sleep(kSettleMs);
    EXPECT_EQ(session_.Page().step, 0);
    EXPECT_EQ(ShownText(session_.Page()), error);
    EXPECT_TRUE(session_.ExitProgram(kPageTimeoutMs));
}

}  // namespace
