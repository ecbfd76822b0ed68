// Drives the built program from outside, as a user would: starts it, finds its dialog, reads
// the controls' texts, visibility and enabled state, clicks buttons, answers its message boxes,
// and saves a picture of every page under <build>/screens/.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/AutoPlayTableWin32.h"
#include "res/MessageCatalogue.h"
#include "wording/PageWording.h"
#include "res/resource.h"
#include "win/SignedCopies.h"
#include "win/WindowTestSupport.h"

namespace {

const wchar_t kCaption[] = L"QVR-482TNバージョンアッププログラム";
constexpr int kMessageBoxTextId = 0xFFFF;  // the static holding a message box's text

std::wstring Replaced(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// Saves what the screen shows of `window` as a 24-bit BMP under <build>/screens/.
bool SaveScreenshot(HWND window, const std::wstring& name)
{
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RECT area{};
    if (!GetWindowRect(window, &area)) {
        return false;
    }
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) {
        return false;
    }
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
    SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
    std::vector<BYTE> pixels(stride * static_cast<DWORD>(height));
    const int lines = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (lines != height) {
        return false;
    }

    const std::wstring folder = BuildDirectory() + L"\\screens";
    CreateDirectoryW(folder.c_str(), nullptr);
    HANDLE file = CreateFileW((folder + L"\\" + name + L".bmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;
    header.bfOffBits = sizeof(header) + sizeof(info);
    header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
    info.biSizeImage = static_cast<DWORD>(pixels.size());
    DWORD written = 0;
    bool ok = WriteFile(file, &header, sizeof(header), &written, nullptr) != FALSE;
    ok = ok && WriteFile(file, &info, sizeof(info), &written, nullptr) != FALSE;
    ok = ok && WriteFile(file, pixels.data(), static_cast<DWORD>(pixels.size()), &written, nullptr) != FALSE;
    CloseHandle(file);
    return ok;
}

// One run of the program; a run that the test did not end is ended with it.
class RunningProgram {
public:
    explicit RunningProgram(const std::wstring& path)
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        std::wstring commandLine = L"\"" + path + L"\"";
        if (CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &m_info)) {
            m_started = true;
            WaitForInputIdle(m_info.hProcess, 15000);
        }
    }
    ~RunningProgram()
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
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool Started() const { return m_started; }
    bool EndsWithin(int milliseconds) const
    {
        return WaitForSingleObject(m_info.hProcess, static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
    }
    DWORD ExitCode() const
    {
        DWORD code = 0;
        GetExitCodeProcess(m_info.hProcess, &code);
        return code;
    }

    // A visible top-level window of this run with the program's caption, other than `except`.
    HWND FindWindowWithCaption(HWND except = nullptr) const
    {
        CaptionSearch search{m_info.dwProcessId, except, nullptr};
        EnumWindows(FindCaption, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    HWND WaitForWindowWithCaption(HWND except = nullptr) const
    {
        HWND found = nullptr;
        WaitFor([&] { return (found = FindWindowWithCaption(except)) != nullptr; });
        return found;
    }

private:
    struct CaptionSearch {
        DWORD processId;
        HWND except;
        HWND found;
    };
    // A callback of the system: CALLBACK (stdcall) as Windows calls it. A lambda converts only
    // to a pointer of the compiler's own convention, which the 32-bit build cannot pass here.
    static BOOL CALLBACK FindCaption(HWND window, LPARAM parameter)
    {
        auto* s = reinterpret_cast<CaptionSearch*>(parameter);
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        if (processId != s->processId || window == s->except || !IsWindowVisible(window)) {
            return TRUE;
        }
        if (TextOf(window) != kCaption) {
            return TRUE;
        }
        s->found = window;
        return FALSE;
    }

    PROCESS_INFORMATION m_info{};
    bool m_started = false;
};

// The dialog's controls as the test sees them.
struct Page {
    HWND dialog;
    HWND Item(int id) const { return GetDlgItem(dialog, id); }
    std::wstring Text(int id) const { return TextOf(Item(id)); }
    bool Visible(int id) const { return IsWindowVisible(Item(id)) != FALSE; }
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
    // A click that returns once the dialog has handled it.
    void Click(int id) const { SendMessageW(Item(id), BM_CLICK, 0, 0); }
    // A click whose handler opens a modal window: the test must not wait for it.
    void ClickWithoutWaiting(int id) const { PostMessageW(Item(id), BM_CLICK, 0, 0); }
};

// Whether a child window of `parent` shows exactly `text`.
struct TextSearch {
    const std::wstring* text;
    bool found;
};

BOOL CALLBACK FindChildWithText(HWND child, LPARAM parameter)
{
    auto* s = reinterpret_cast<TextSearch*>(parameter);
    if (TextOf(child) == *s->text) {
        s->found = true;
        return FALSE;
    }
    return TRUE;
}

bool HasChildWithText(HWND parent, const std::wstring& text)
{
    TextSearch search{&text, false};
    EnumChildWindows(parent, FindChildWithText, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Answers the program's message box, which must show `expectedText`, with button `answer`.
void AnswerMessageBox(const RunningProgram& program, HWND dialog, const std::wstring& expectedText, int answer,
                      const std::wstring& screenshot)
{
    const HWND box = program.WaitForWindowWithCaption(dialog);
    ASSERT_NE(box, nullptr) << "no message box appeared";
    EXPECT_EQ(ClassOf(box), L"#32770");
    EXPECT_EQ(TextOf(GetDlgItem(box, kMessageBoxTextId)), expectedText);
    EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
    EXPECT_NE(GetDlgItem(box, IDCANCEL), nullptr);
    EXPECT_TRUE(SaveScreenshot(box, screenshot));
    PostMessageW(GetDlgItem(box, answer), BM_CLICK, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(box) || !IsWindowVisible(box); })) << "the message box stayed";
}

// What the shell gets from the wizard's window when it asks whether to cancel AutoPlay.
LRESULT QueryCancelAutoPlayAnswer(HWND dialog)
{
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(dialog, RegisterWindowMessageW(L"QueryCancelAutoPlay"), 0, 0, SMTO_ABORTIFHUNG, 5000,
                             &answer)) {
        return -1;
    }
    return static_cast<LRESULT>(answer);
}

// Whether any program has an AutoPlay handler in the running object table (S_OK) or not
// (S_FALSE).
HRESULT AutoPlayHandlerRegistered()
{
    IRunningObjectTable* table = nullptr;
    IMoniker* moniker = nullptr;
    HRESULT result = E_FAIL;
    if (SUCCEEDED(GetRunningObjectTable(0, &table)) && SUCCEEDED(CreateClassMoniker(kClsidQueryCancelAutoPlay, &moniker))) {
        result = table->IsRunning(moniker);
    }
    if (moniker != nullptr) {
        moniker->Release();
    }
    if (table != nullptr) {
        table->Release();
    }
    return result;
}

class AutomationTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (BuildDirectory().empty()) {
            GTEST_SKIP() << "QVR_BUILD_DIR is not set: no built program to drive";
        }
        m_program = BuildDirectory() + L"\\QVR482TN.exe";
        ASSERT_NE(GetFileAttributesW(m_program.c_str()), INVALID_FILE_ATTRIBUTES) << "no built program";
    }
    std::wstring m_program;
};

TEST_F(AutomationTest, WalksThePagesToTheConnectPageAndExits)
{
    ComApartment com;
    ASSERT_EQ(AutoPlayHandlerRegistered(), S_FALSE) << "an AutoPlay handler from elsewhere";
    RunningProgram program(m_program);
    ASSERT_TRUE(program.Started());
    const Page page{program.WaitForWindowWithCaption()};
    ASSERT_NE(page.dialog, nullptr) << "the dialog did not appear";

    // Introduction: the sample package carries content flags 3 and version 1.05.
    std::wstring introduction = Replaced(PageWording(102), L"%DATA1", PageWording(133));
    introduction = Replaced(introduction, L"%DATA2", PageWording(134));
    introduction = Replaced(introduction, L"%VER", L"1.05");
    EXPECT_EQ(page.Text(IDC_EDIT_MESSAGE), introduction);
    EXPECT_TRUE(page.Visible(IDC_EDIT_MESSAGE));
    EXPECT_FALSE(page.Visible(IDC_EDIT_UPPER));
    EXPECT_FALSE(page.Visible(IDC_PICTURE));
    EXPECT_FALSE(page.Visible(IDC_RADIO_AGREE));
    EXPECT_TRUE(page.Enabled(IDOK));
    EXPECT_TRUE(page.Visible(IDCANCEL));
    EXPECT_TRUE(SaveScreenshot(page.dialog, L"step0-introduction"));
    EXPECT_EQ(QueryCancelAutoPlayAnswer(page.dialog), TRUE) << "AutoPlay is not cancelled at step 0";
    EXPECT_EQ(AutoPlayHandlerRegistered(), S_OK) << "no AutoPlay handler in the running object table";

    // Terms of use: Next waits for the agree button.
    page.Click(IDOK);
    EXPECT_EQ(page.Text(IDC_EDIT_MESSAGE), PageWording(127));
    EXPECT_TRUE(page.Visible(IDC_RADIO_AGREE));
    EXPECT_EQ(page.Text(IDC_RADIO_AGREE), L"同意する");
    EXPECT_FALSE(page.Enabled(IDOK));
    EXPECT_TRUE(SaveScreenshot(page.dialog, L"step1-terms"));
    page.Click(IDC_RADIO_AGREE);
    EXPECT_EQ(SendMessageW(page.Item(IDC_RADIO_AGREE), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_TRUE(page.Enabled(IDOK));
    EXPECT_TRUE(SaveScreenshot(page.dialog, L"step1-terms-agreed"));

    // Connect the unit: the upper text with the picture; no unit is attached here.
    page.Click(IDOK);
    EXPECT_EQ(page.Text(IDC_EDIT_UPPER), PageWording(114));
    EXPECT_TRUE(page.Visible(IDC_EDIT_UPPER));
    EXPECT_FALSE(page.Visible(IDC_EDIT_MESSAGE));
    EXPECT_TRUE(page.Visible(IDC_PICTURE));
    EXPECT_NE(SendMessageW(page.Item(IDC_PICTURE), STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
    EXPECT_FALSE(page.Visible(IDC_RADIO_AGREE));
    EXPECT_FALSE(page.Enabled(IDOK));
    EXPECT_TRUE(SaveScreenshot(page.dialog, L"step2-connect"));
    EXPECT_EQ(QueryCancelAutoPlayAnswer(page.dialog), TRUE) << "AutoPlay is not cancelled at step 2";

    // The About box from the system menu.
    PostMessageW(page.dialog, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    const HWND about = program.WaitForWindowWithCaption(page.dialog);
    ASSERT_NE(about, nullptr) << "the About box did not appear";
    EXPECT_TRUE(HasChildWithText(about, L"QVR-482TN用バージョンアッププログラム, Version 1.0"));
    EXPECT_TRUE(SaveScreenshot(about, L"about"));
    PostMessageW(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); })) << "the About box stayed open";

    // Exit, then Cancel: nothing changes.
    page.ClickWithoutWaiting(IDCANCEL);
    AnswerMessageBox(program, page.dialog, PageWording(104), IDCANCEL, L"exit-question");
    EXPECT_FALSE(program.EndsWithin(300));
    EXPECT_EQ(page.Text(IDC_EDIT_UPPER), PageWording(114));
    EXPECT_TRUE(page.Visible(IDC_PICTURE));
    EXPECT_TRUE(page.Enabled(IDCANCEL));

    // Exit, then OK: the program ends with its dialog.
    page.ClickWithoutWaiting(IDCANCEL);
    AnswerMessageBox(program, page.dialog, PageWording(104), IDOK, L"exit-question-again");
    EXPECT_TRUE(program.EndsWithin(10000)) << "the program did not end after Exit and OK";
    EXPECT_EQ(program.ExitCode(), 0u);
    EXPECT_EQ(AutoPlayHandlerRegistered(), S_FALSE) << "the AutoPlay handler outlived the wizard";
}

TEST_F(AutomationTest, SecondStartHandsOverToTheRunningWizard)
{
    {
        RunningProgram first(m_program);
        ASSERT_TRUE(first.Started());
        const Page page{first.WaitForWindowWithCaption()};
        ASSERT_NE(page.dialog, nullptr) << "the dialog did not appear";
        page.Click(IDOK);
        ASSERT_EQ(page.Text(IDC_EDIT_MESSAGE), PageWording(127));
        page.Click(IDC_RADIO_AGREE);

        RunningProgram second(m_program);
        ASSERT_TRUE(second.Started());
        EXPECT_TRUE(second.EndsWithin(5000)) << "the second start did not end";
        EXPECT_EQ(second.ExitCode(), 0u);
        EXPECT_EQ(second.FindWindowWithCaption(), nullptr);

        // The first wizard keeps its page, and is the one in front.
        EXPECT_FALSE(first.EndsWithin(0));
        EXPECT_EQ(page.Text(IDC_EDIT_MESSAGE), PageWording(127));
        EXPECT_TRUE(page.Visible(IDC_RADIO_AGREE));
        EXPECT_EQ(SendMessageW(page.Item(IDC_RADIO_AGREE), BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_TRUE(page.Enabled(IDOK));
        EXPECT_EQ(GetForegroundWindow(), page.dialog);
        // Leaving the scope ends the first wizard the hard way: its lock is abandoned.
    }
    RunningProgram next(m_program);
    ASSERT_TRUE(next.Started());
    EXPECT_NE(next.WaitForWindowWithCaption(), nullptr) << "the lock of an ended wizard kept a new start out";
}

// The diagnostics log's text from byte `from` on (the lines of the runs since then).
std::string LogTextFrom(uint64_t from)
{
    const std::wstring path = Environment(L"LOCALAPPDATA") + L"\\QVR482TN\\update.log";
    const std::vector<uint8_t> bytes = FileBytes(path);
    return from < bytes.size() ? std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end())
                               : std::string();
}

uint64_t LogSize()
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const std::wstring path = Environment(L"LOCALAPPDATA") + L"\\QVR482TN\\update.log";
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The first signature line of the log text `text`, without its time; empty while there is none.
std::string SignatureLine(const std::string& text)
{
    const size_t at = text.find(" signature ");
    const size_t end = at == std::string::npos ? std::string::npos : text.find("\r\n", at);
    return end == std::string::npos ? std::string() : text.substr(at + 1, end - at - 1);
}

// The program signed by the test set-up (a throwaway certificate): the certificate table
// behind the package hides nothing from the reader, and the program's check of its own
// signature lets it go on. The page is judged once the log holds the check's decision: a
// refusal shows only after it, however late the check decides (emulated, seconds).
TEST_F(AutomationTest, SignedProgramOpensOnItsIntroductionPage)
{
    const std::wstring signedProgram = BuildDirectory() + L"\\signed\\QVR482TN.exe";
    ASSERT_NE(GetFileAttributesW(signedProgram.c_str()), INVALID_FILE_ATTRIBUTES)
        << "no signed program: the test 'signed_program' makes it";
    const uint64_t logStart = LogSize();
    RunningProgram program(signedProgram);
    ASSERT_TRUE(program.Started());
    const Page page{program.WaitForWindowWithCaption()};
    ASSERT_NE(page.dialog, nullptr) << "the dialog did not appear";
    std::string decision;
    ASSERT_TRUE(WaitFor(
        [&] {
            decision = SignatureLine(LogTextFrom(logStart));
            return !decision.empty();
        },
        60000))
        << "no signature line in the log";
    EXPECT_EQ(decision.rfind("signature signer=\"QVR-482TN test signing only\" trusted=", 0), 0u) << decision;
    EXPECT_NE(LogTextFrom(logStart).find(" package flags=\"3\" version=\"1.05\"\r\n"), std::string::npos)
        << "the package was not read whole: " << LogTextFrom(logStart);
    std::wstring introduction = Replaced(PageWording(102), L"%DATA1", PageWording(133));
    introduction = Replaced(introduction, L"%DATA2", PageWording(134));
    introduction = Replaced(introduction, L"%VER", L"1.05");
    EXPECT_EQ(page.Text(IDC_EDIT_MESSAGE), introduction);
    EXPECT_TRUE(page.Enabled(IDOK));
    EXPECT_TRUE(SaveScreenshot(page.dialog, L"signed-introduction"));
}

// While the program runs, its file is held: another process can neither write it nor rename,
// delete or replace it, so the file its signature was checked in is the file its package is
// read from. Once the program has ended, the file can be renamed again.
TEST_F(AutomationTest, TheRunningProgramsFileCannotBeChanged)
{
    wchar_t temporary[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temporary);
    const std::wstring folder = std::wstring(temporary) + L"qvr-held-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring copy = folder + L"\\QVR482TN.exe";
    const std::wstring renamed = folder + L"\\renamed.exe";
    const std::wstring other = folder + L"\\other.exe";
    ASSERT_TRUE(CopyFileW(m_program.c_str(), copy.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(m_program.c_str(), other.c_str(), FALSE));
    {
        RunningProgram program(copy);
        ASSERT_TRUE(program.Started());
        const Page page{program.WaitForWindowWithCaption()};
        ASSERT_NE(page.dialog, nullptr) << "the dialog did not appear";
        EXPECT_FALSE(MoveFileExW(copy.c_str(), renamed.c_str(), 0)) << "renamed while it runs";
        EXPECT_FALSE(DeleteFileW(copy.c_str())) << "deleted while it runs";
        EXPECT_FALSE(MoveFileExW(other.c_str(), copy.c_str(), MOVEFILE_REPLACE_EXISTING)) << "replaced while it runs";
        const HANDLE writer = CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing while it runs";
        if (writer != INVALID_HANDLE_VALUE) {
            CloseHandle(writer);
        }
        // The program itself reads its package as before: the introduction names the version.
        EXPECT_NE(page.Text(IDC_EDIT_MESSAGE).find(L"1.05"), std::wstring::npos);
    }
    EXPECT_TRUE(MoveFileExW(copy.c_str(), renamed.c_str(), 0)) << "still held after the end: " << GetLastError();
    DeleteFileW(renamed.c_str());
    DeleteFileW(copy.c_str());
    DeleteFileW(other.c_str());
    RemoveDirectoryW(folder.c_str());
}

// A copy of the program whose package digest no longer matches.
class DamagedCopy {
public:
    explicit DamagedCopy(const std::wstring& original)
    {
        wchar_t temporary[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temporary);
        m_folder = std::wstring(temporary) + L"qvr-automation-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_folder.c_str(), nullptr);
        m_path = m_folder + L"\\QVR482TN.exe";
        if (!CopyFileW(original.c_str(), m_path.c_str(), FALSE)) {
            return;
        }
        HANDLE file = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return;
        }
        // The trailer's last 40 bytes begin with the 32 digest characters.
        LARGE_INTEGER position{};
        position.QuadPart = -40;
        char digest[32] = {};
        DWORD count = 0;
        if (SetFilePointerEx(file, position, nullptr, FILE_END) &&
            ReadFile(file, digest, sizeof(digest), &count, nullptr) && count == sizeof(digest)) {
            digest[0] ^= 0x01;
            digest[31] ^= 0x01;
            SetFilePointerEx(file, position, nullptr, FILE_END);
            m_damaged = WriteFile(file, digest, sizeof(digest), &count, nullptr) && count == sizeof(digest);
        }
        CloseHandle(file);
    }
    ~DamagedCopy()
    {
        DeleteFileW(m_path.c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
    DamagedCopy(const DamagedCopy&) = delete;
    DamagedCopy& operator=(const DamagedCopy&) = delete;

    bool Damaged() const { return m_damaged; }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_folder;
    std::wstring m_path;
    bool m_damaged = false;
};

TEST_F(AutomationTest, DamagedPackageShowsTheErrorPage)
{
    DamagedCopy copy(m_program);
    ASSERT_TRUE(copy.Damaged());
    {
        RunningProgram program(copy.Path());
        ASSERT_TRUE(program.Started());
        const Page page{program.WaitForWindowWithCaption()};
        ASSERT_NE(page.dialog, nullptr) << "the dialog did not appear";
        const std::wstring expected = Replaced(PageWording(112), L"%d", L"109");
        // The introduction page reports the package error by a posted notification.
        EXPECT_TRUE(WaitFor([&] { return page.Text(IDC_EDIT_MESSAGE) == expected; }))
            << "message box shows: " << testing::PrintToString(page.Text(IDC_EDIT_MESSAGE));
        EXPECT_TRUE(page.Visible(IDC_EDIT_MESSAGE));
        EXPECT_FALSE(page.Visible(IDC_EDIT_UPPER));
        EXPECT_FALSE(page.Visible(IDC_PICTURE));
        EXPECT_FALSE(page.Enabled(IDOK));
        EXPECT_FALSE(page.Enabled(IDC_RADIO_AGREE));
        EXPECT_TRUE(SaveScreenshot(page.dialog, L"package-error"));

        page.ClickWithoutWaiting(IDCANCEL);
        AnswerMessageBox(program, page.dialog, PageWording(104), IDOK, L"package-error-exit");
        EXPECT_TRUE(program.EndsWithin(10000));
    }
}

// The program checks its own signature beside its first page: the signed program and the
// unsigned one go on, a signed one changed in a record, in its code or in its security
// directory shows the package error page with code 116 and logs why.
TEST_F(AutomationTest, EachSignedCopyGetsItsPage)
{
    struct Case {
        const wchar_t* name;
        bool useUnsigned;
        SignedCopyChange change;
        bool refused;
        const char* logLine;  // the beginning of the run's signature line
    };
    const Case cases[] = {
        {L"signed", false, SignedCopyChange::None, false,
         "signature signer=\"QVR-482TN test signing only\" trusted=no"},
        {L"record-byte", false, SignedCopyChange::RecordByte, true, "signature refused reason=bad-digest"},
        {L"text-byte", false, SignedCopyChange::TextByte, true, "signature refused reason=bad-digest"},
        {L"security-directory", false, SignedCopyChange::SecurityDirectory, true,
         "signature refused reason=directory-damaged"},
        {L"unsigned", true, SignedCopyChange::None, false, "signature none"},
    };
    const std::wstring signedProgram = BuildDirectory() + L"\\signed\\QVR482TN.exe";
    ASSERT_NE(GetFileAttributesW(signedProgram.c_str()), INVALID_FILE_ATTRIBUTES)
        << "no signed program: the test 'signed_program' makes it";
    std::wstring introduction = Replaced(PageWording(102), L"%DATA1", PageWording(133));
    introduction = Replaced(introduction, L"%DATA2", PageWording(134));
    introduction = Replaced(introduction, L"%VER", L"1.05");
    const std::wstring refusal = Replaced(PageWording(112), L"%d", L"116");

    wchar_t temporary[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temporary);
    const std::wstring folder = std::wstring(temporary) + L"qvr-signed-copies-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        std::wstring path = m_program;
        const std::wstring copy = folder + L"\\QVR482TN-" + c.name + L".exe";
        if (!c.useUnsigned) {
            ASSERT_TRUE(MakeSignedCopy(signedProgram, c.change, copy));
            path = copy;
        }
        const uint64_t logStart = LogSize();
        {
            RunningProgram program(path);
            ASSERT_TRUE(program.Started());
            const Page page{program.WaitForWindowWithCaption()};
            ASSERT_NE(page.dialog, nullptr) << "the dialog did not appear";
            // The check's answer is in the log once it is decided.
            std::string line;
            EXPECT_TRUE(WaitFor([&] {
                line = SignatureLine(LogTextFrom(logStart));
                return !line.empty();
            })) << "no signature line in the log";
            EXPECT_EQ(line.rfind(c.logLine, 0), 0u) << line;
            if (c.refused) {
                EXPECT_TRUE(WaitFor([&] { return page.Text(IDC_EDIT_MESSAGE) == refusal; }))
                    << "message box shows: " << testing::PrintToString(page.Text(IDC_EDIT_MESSAGE));
                EXPECT_FALSE(page.Enabled(IDOK));
                EXPECT_FALSE(page.Enabled(IDC_RADIO_AGREE));
                EXPECT_TRUE(SaveScreenshot(page.dialog, std::wstring(L"signature-refused-") + c.name));
            } else {
                // A refusal would arrive as a posted notification just after the line.
                EXPECT_FALSE(WaitFor([&] { return page.Text(IDC_EDIT_MESSAGE) != introduction; }, 500))
                    << "message box shows: " << testing::PrintToString(page.Text(IDC_EDIT_MESSAGE));
                EXPECT_TRUE(page.Enabled(IDOK));
            }
        }
        DeleteFileW(copy.c_str());
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace
