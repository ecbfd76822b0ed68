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
        Search search{m_info.dwProcessId, nullptr};
        WaitFor([&] {
            EnumWindows(Find, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        });
        return search.found;
    }

private:
    struct Search {
        DWORD processId;
        HWND found;
    };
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
    EXPECT_FALSE(last.object.name.empty()) << "the announced object has no name";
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

}  // namespace
