// Reads the built program as a screen reader does: each visible control's name, role and value
// through the accessibility interfaces (IAccessible of the system's proxies, from another
// process), and each page's announcement through a WinEvent hook, with the page's text read
// from the object the event names.
//
// Wine 8 gives: the edit control's proxy (role text, the content as value, named by the static
// before it); a plain client object for buttons and statics (role client, named by their text);
// no dynamic annotation (IAccPropServices answers E_NOTIMPL); no UiaRaiseNotificationEvent. So
// here the announcement is the WinEvent, and the picture's annotated name and the buttons'
// Windows roles are checked only where Windows runs the test.
#include <windows.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/AutoPlayTableWin32.h"
#include "res/resource.h"
#include "win/WindowTestSupport.h"
#include "win/ScreenReaderListener.h"

namespace {

const wchar_t kCaption[] = L"QVR-482TNバージョンアッププログラム";
// The names and texts a reader must get, typed here from the wording the program is built to.
const wchar_t kUpperName[] = L"説明";
const wchar_t kMessageName[] = L"メッセージ";
const wchar_t kConnectPictureName[] = L"付属のUSBケーブルで本体をPCに接続する図";
const wchar_t kIntroductionStart[] = L"QVR-482TN のバージョンアップを行います。\r\n\r\nこのプログラムによりVer 1.05 がインストールされます。";
const wchar_t kConnectText[] = L"付属のUSBケーブルを使ってPCに接続してください。\r\n\r\n本体に接続したら『次へ』ボタンを押してください。";

bool UnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class RunningWizard {
public:
    explicit RunningWizard(const std::wstring& path)
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        std::wstring commandLine = L"\"" + path + L"\"";
        // Suspended: the hook is in place before the first page.
        m_started = CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                   nullptr, &startup, &m_info) != FALSE;
    }
    ~RunningWizard()
    {
        if (!m_started) {
            return;
        }
        if (WaitForSingleObject(m_info.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_info.hProcess, 99);
            WaitForSingleObject(m_info.hProcess, 5000);
        }
        CloseHandle(m_info.hThread);
        CloseHandle(m_info.hProcess);
    }
    RunningWizard(const RunningWizard&) = delete;
    RunningWizard& operator=(const RunningWizard&) = delete;

    bool Started() const { return m_started; }
    DWORD ProcessId() const { return m_info.dwProcessId; }
    void Resume() const { ResumeThread(m_info.hThread); }
    HWND WaitForDialog() const
    {
        Search search{m_info.dwProcessId, nullptr, nullptr};
        WaitFor([&] {
            EnumWindows(Find, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        });
        return search.found;
    }

    // A shown window of the program in front of `dialog` (owned by it): the exit question, the
    // About box.
    HWND WaitForWindowOwnedBy(HWND dialog) const
    {
        Search search{m_info.dwProcessId, nullptr, dialog};
        WaitFor([&] {
            EnumWindows(FindOwned, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        });
        return search.found;
    }

private:
    struct Search {
        DWORD processId;
        HWND found;
        HWND owner;
    };
    static BOOL CALLBACK FindOwned(HWND window, LPARAM parameter)
    {
        auto* s = reinterpret_cast<Search*>(parameter);
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        if (processId == s->processId && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == s->owner) {
            s->found = window;
            return FALSE;
        }
        return TRUE;
    }
    static BOOL CALLBACK Find(HWND window, LPARAM parameter)
    {
        auto* s = reinterpret_cast<Search*>(parameter);
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        if (processId == s->processId && IsWindowVisible(window) && TextOf(window) == kCaption) {
            s->found = window;
            return FALSE;
        }
        return TRUE;
    }

    PROCESS_INFORMATION m_info{};
    bool m_started = false;
};

class ScreenReaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (BuildDirectory().empty()) {
            GTEST_SKIP() << "QVR_BUILD_DIR is not set: no built program to drive";
        }
        m_program = BuildDirectory() + L"\\QVR482TN.exe";
        ASSERT_NE(GetFileAttributesW(m_program.c_str()), INVALID_FILE_ATTRIBUTES) << "no built program";
    }

    // Every visible control of the page as a reader finds it: named, with the role of what it is,
    // a text box with the page's text as its value. Hidden controls are left out, as a reader
    // leaves them out.
    void ExpectControlsNamed(const char* page, HWND dialog, const std::wstring& pageText)
    {
        SCOPED_TRACE(page);
        const bool wine = UnderWine();
        struct Expected {
            int id;
            const wchar_t* name;
            long role;      // on Windows
            long wineRole;  // Wine 8 has no button or picture proxy: a plain client object
        };
        const Expected controls[] = {
            {IDC_EDIT_UPPER, kUpperName, ROLE_SYSTEM_TEXT, ROLE_SYSTEM_TEXT},
            {IDC_EDIT_MESSAGE, kMessageName, ROLE_SYSTEM_TEXT, ROLE_SYSTEM_TEXT},
            {IDC_PICTURE, kConnectPictureName, ROLE_SYSTEM_GRAPHIC, ROLE_SYSTEM_CLIENT},
            {IDC_RADIO_AGREE, L"同意する", ROLE_SYSTEM_RADIOBUTTON, ROLE_SYSTEM_CLIENT},
            {IDOK, L"次へ", ROLE_SYSTEM_PUSHBUTTON, ROLE_SYSTEM_CLIENT},
            {IDCANCEL, L"終了", ROLE_SYSTEM_PUSHBUTTON, ROLE_SYSTEM_CLIENT},
        };
        int visible = 0;
        for (const Expected& control : controls) {
            const HWND window = GetDlgItem(dialog, control.id);
            if (!IsWindowVisible(window)) {
                continue;
            }
            ++visible;
            SCOPED_TRACE("control " + std::to_string(control.id));
            if (control.role == ROLE_SYSTEM_TEXT) {
                // Lent the page's text for its announcement, a text box has its own name back
                // a few seconds later.
                EXPECT_TRUE(WaitFor([&] { return ReadControl(window).name == control.name; }, 10000))
                    << "the text box did not get its own name back after the announcement";
            }
            const Accessible seen = ReadControl(window);
            ASSERT_TRUE(seen.found) << "no accessible object";
            EXPECT_EQ(seen.role, wine ? control.wineRole : control.role);
            if (control.id == IDC_PICTURE && wine) {
                // The picture's name is a dynamic annotation, which Wine does not keep.
                continue;
            }
            EXPECT_TRUE(seen.name == control.name) << "name of " << control.id << " has " << seen.name.size()
                                                    << " characters";
            if (control.role == ROLE_SYSTEM_TEXT) {
                EXPECT_TRUE(seen.value == pageText) << "the text box's value is not the page's text";
                EXPECT_NE(seen.state & STATE_SYSTEM_READONLY, 0) << "the text box is not read-only";
            }
        }
        EXPECT_GE(visible, 3) << "a page shows a text box, Next and Exit at least";
    }

    std::wstring m_program;
};

// What the last announcement said, checked against the page on the screen; and that it was the
// only one since `before`.
void ExpectAnnounced(const char* page, AnnouncementListener& listener, size_t before, HWND dialog, int textBox,
                     const std::wstring& expectedStart)
{
    SCOPED_TRACE(page);
    ASSERT_TRUE(WaitFor([&] { return listener.Count() > before; }, 5000)) << "the page was not announced";
    // A second announcement of the same page would come with the same message: give it time.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::vector<Announcement> seen = listener.Seen();
    EXPECT_EQ(seen.size(), before + 1) << "the page was announced more than once";
    const Announcement& last = seen[before];
    EXPECT_EQ(last.controlId, textBox) << "the announcement names another control than the page's text box";
    const std::wstring shown = TextOf(GetDlgItem(dialog, textBox));
    EXPECT_TRUE(last.object.value == shown) << "the announced object's value is not the page's text";
    EXPECT_EQ(shown.compare(0, expectedStart.size(), expectedStart), 0) << "the page shows another text";
    // A reader speaks a live region by its name: at the event, that is the page's text.
    EXPECT_TRUE(NamedByText(last.object, shown))
        << "the announced object's name is not the page's text but " << last.object.name.size() << " characters";
}

TEST_F(ScreenReaderTest, EveryPageIsAnnouncedOnceAndEveryControlIsNamed)
{
    ComApartment com;
    RunningWizard program(m_program);
    ASSERT_TRUE(program.Started());
    AnnouncementListener listener(program.ProcessId());
    ASSERT_TRUE(listener.Hooked()) << "no WinEvent hook";
    program.Resume();
    const HWND dialog = program.WaitForDialog();
    ASSERT_NE(dialog, nullptr) << "the dialog did not appear";

    // The introduction: composed before the dialog shows, announced once it is on the screen.
    ExpectAnnounced("introduction", listener, 0, dialog, IDC_EDIT_MESSAGE, kIntroductionStart);
    ExpectControlsNamed("introduction", dialog, TextOf(GetDlgItem(dialog, IDC_EDIT_MESSAGE)));

    // The terms; checking the agree button enables Next, which is no new page.
    SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    ExpectAnnounced("terms", listener, 1, dialog, IDC_EDIT_MESSAGE, L"");
    // The owner moving into the text box (Tab) hears its own name, then the text, at once.
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDC_EDIT_MESSAGE)), TRUE);
    EXPECT_TRUE(ReadControl(GetDlgItem(dialog, IDC_EDIT_MESSAGE)).name == kMessageName)
        << "the focused text box still has the page's text as its name";
    ExpectControlsNamed("terms", dialog, TextOf(GetDlgItem(dialog, IDC_EDIT_MESSAGE)));
    SendMessageW(GetDlgItem(dialog, IDC_RADIO_AGREE), BM_CLICK, 0, 0);
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(listener.Count(), 2u) << "the agree button's click was announced as a page";

    // Connect the unit: the upper text box with the picture.
    SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    ExpectAnnounced("connect", listener, 2, dialog, IDC_EDIT_UPPER, kConnectText);
    EXPECT_TRUE(TextOf(GetDlgItem(dialog, IDC_EDIT_UPPER)) == kConnectText);
    ExpectControlsNamed("connect", dialog, kConnectText);

    // Next without a unit changes nothing, and says nothing.
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(listener.Count(), 3u) << "a Next that changed nothing was announced";
}

// A page composed while another window of the program is in front is not announced then,
// only once the wizard is in front again; a window in front that changed nothing brings no
// announcement back.
TEST_F(ScreenReaderTest, APageComposedBehindAnotherWindowIsAnnouncedWhenTheWizardIsBack)
{
    struct Row {
        const char* front;
        UINT message;
        WPARAM wParam;
    };
    const Row rows[] = {
        {"exit question", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)},
        {"About box", WM_SYSCOMMAND, IDM_ABOUTBOX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.front);
        ComApartment com;
        RunningWizard program(m_program);
        ASSERT_TRUE(program.Started());
        AnnouncementListener listener(program.ProcessId());
        ASSERT_TRUE(listener.Hooked()) << "no WinEvent hook";
        program.Resume();
        const HWND dialog = program.WaitForDialog();
        ASSERT_NE(dialog, nullptr) << "the dialog did not appear";
        ExpectAnnounced("introduction", listener, 0, dialog, IDC_EDIT_MESSAGE, kIntroductionStart);

        // Posted: the front window runs its own modal loop inside the wizard's handler.
        PostMessageW(dialog, row.message, row.wParam, 0);
        HWND front = program.WaitForWindowOwnedBy(dialog);
        ASSERT_NE(front, nullptr) << "no window came in front of the wizard";
        ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(dialog) == FALSE; }, 5000));
        // Next, from another program, while the wizard is behind: the terms page.
        const std::wstring introduction = TextOf(GetDlgItem(dialog, IDC_EDIT_MESSAGE));
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        ASSERT_TRUE(TextOf(GetDlgItem(dialog, IDC_EDIT_MESSAGE)) != introduction) << "Next did not change the page";
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(listener.Count(), 1u) << "a page was announced behind the " << row.front;

        PostMessageW(front, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        ASSERT_TRUE(WaitFor([&] { return IsWindow(front) == FALSE; }, 5000)) << "the window in front stayed";
        ExpectAnnounced("terms, once the wizard is back", listener, 1, dialog, IDC_EDIT_MESSAGE, L"");

        // In front and gone again, the page unchanged: nothing new to hear.
        PostMessageW(dialog, row.message, row.wParam, 0);
        front = program.WaitForWindowOwnedBy(dialog);
        ASSERT_NE(front, nullptr) << "no window came in front of the wizard the second time";
        PostMessageW(front, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        ASSERT_TRUE(WaitFor([&] { return IsWindow(front) == FALSE && IsWindowEnabled(dialog) != FALSE; }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_EQ(listener.Count(), 2u) << "the unchanged page was announced again after the " << row.front;
    }
}

// The live-region event in the program's own process, read by an in-context hook, which the
// system calls while the event is raised: what the text box gives at that moment.
struct HeardEvent {
    std::wstring name;
    std::wstring value;
};
std::vector<HeardEvent> g_heard;

void CALLBACK HearLiveRegion(HWINEVENTHOOK, DWORD, HWND window, LONG objectId, LONG childId, DWORD, DWORD)
{
    IAccessible* object = nullptr;
    VARIANT child{};
    HeardEvent heard;
    if (SUCCEEDED(AccessibleObjectFromEvent(window, static_cast<DWORD>(objectId), static_cast<DWORD>(childId), &object,
                                            &child)) &&
        object != nullptr) {
        const Accessible seen = Read(object, child.vt == VT_I4 ? child.lVal : CHILDID_SELF);
        heard = HeardEvent{seen.name, seen.value};
        object->Release();
    }
    g_heard.push_back(heard);
}

TEST(ScreenReaderNames, TheLiveRegionIsNamedByThePageWhileItsEventIsRaised)
{
    ComApartment com;
    const HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    const HWND upper = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 0, 0, 200,
                                       100, parent, reinterpret_cast<HMENU>(IDC_EDIT_UPPER), nullptr, nullptr);
    const HWND message = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY, 0, 100,
                                         200, 100, parent, reinterpret_cast<HMENU>(IDC_EDIT_MESSAGE), nullptr, nullptr);
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(message, nullptr);
    {
        AccessibleAnnotationsWin32 annotations;
        // The live-region road on every Windows, as Windows 7 to 10 1703 take it.
        PageAnnouncerWin32 announcer(annotations, false);
        announcer.AddTextBox(upper, kUpperName);
        announcer.AddTextBox(message, kMessageName);
        ASSERT_TRUE(ReadControl(upper).name == kUpperName) << "the text box is not named by its label";

        // In context (this program's own module holds the function): the system calls the hook
        // from NotifyWinEvent itself, as it calls a reader's in-context hook.
        const HWINEVENTHOOK hook = SetWinEventHook(kEventLiveRegionChanged, kEventLiveRegionChanged,
                                                   GetModuleHandleW(nullptr), HearLiveRegion, GetCurrentProcessId(),
                                                   GetCurrentThreadId(), WINEVENT_INCONTEXT);
        ASSERT_NE(hook, nullptr);
        struct Page {
            const char* what;
            HWND box;
            const wchar_t* text;
        };
        const Page pages[] = {
            {"a page in the message box", message, kIntroductionStart},
            {"the next page in the upper box", upper, kConnectText},
            {"a page in the message box again", message, L"短いページ"},
        };
        for (const Page& page : pages) {
            SCOPED_TRACE(page.what);
            g_heard.clear();
            SetWindowTextW(page.box, page.text);
            EXPECT_EQ(announcer.Announce(page.box, page.text), PageAnnouncement::LiveRegionEvent);
            // Only what the hook read during the call counts: a name set after the event has
            // left would be found by a reader too late.
            ASSERT_EQ(g_heard.size(), 1u) << "the hook was not called while the event was raised";
            EXPECT_TRUE(g_heard[0].name == page.text) << "the region's name at the event is not the page's text but "
                                                      << g_heard[0].name.size() << " characters";
            EXPECT_TRUE(g_heard[0].value == page.text);
            EXPECT_TRUE(announcer.NamesLent());
        }
        UnhookWinEvent(hook);

        announcer.RestoreNames();
        EXPECT_FALSE(announcer.NamesLent());
        EXPECT_TRUE(ReadControl(upper).name == kUpperName) << "the upper box did not get its own name back";
        EXPECT_TRUE(ReadControl(message).name == kMessageName) << "the message box did not get its own name back";
    }
    DestroyWindow(parent);
}

// At its end the program has let COM go (CoUninitialize) before static destructors run:
// uiautomationcore.dll, loaded for the notification event, must not be freed by one of them.
// A child process raises the event once and ends with exit(); a function registered with
// atexit before the DLL was loaded runs after every destructor of what was made later.
void ExitIfAutomationWasFreed()
{
    if (GetModuleHandleW(L"uiautomationcore.dll") == nullptr) {
        std::_Exit(3);
    }
}

TEST(ScreenReaderNames, TheAutomationLibraryStaysLoadedPastTheStaticDestructors)
{
    EXPECT_EXIT(
        {
            if (GetModuleHandleW(L"uiautomationcore.dll") != nullptr) {
                std::_Exit(4);  // loaded by something else before: the child shows nothing
            }
            std::atexit(ExitIfAutomationWasFreed);
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            const HWND box = CreateWindowExW(0, L"Edit", L"", WS_POPUP | ES_READONLY, 0, 0, 100, 50, nullptr, nullptr,
                                             GetModuleHandleW(nullptr), nullptr);
            RaiseNotificationEvent(box, L"ページ");
            DestroyWindow(box);
            if (GetModuleHandleW(L"uiautomationcore.dll") == nullptr) {
                std::_Exit(5);  // never loaded: the child shows nothing
            }
            CoUninitialize();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
