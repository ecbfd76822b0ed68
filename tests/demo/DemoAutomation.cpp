#include "tests/demo/DemoAutomation.h"

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "demo/VirtualUnitWindow.h"
#include "res/resource.h"

namespace {

constexpr DWORD kSendTimeoutMs = 30000;
constexpr DWORD kPollMs = 50;

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectProcessWindows(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == search->processId) {
        search->windows.push_back(window);
    }
    return TRUE;
}


std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// The text of a window of another process: its class answers WM_GETTEXT itself.
std::wstring TextOf(HWND window)
{
    if (!window) {
        return {};
    }
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &length)) {
        return {};
    }
    std::vector<wchar_t> buffer(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_NORMAL,
                        kSendTimeoutMs, &copied);
    return std::wstring(buffer.data(), copied);
}

// The wizard is the dialog with the message box control; message boxes share its caption.
bool IsWizard(HWND window)
{
    return ClassOf(window) == L"#32770" && GetDlgItem(window, IDC_EDIT_MESSAGE) != nullptr;
}

BOOL CALLBACK FindStaticText(HWND child, LPARAM context)
{
    auto* text = reinterpret_cast<std::wstring*>(context);
    if (ClassOf(child) == L"Static") {
        std::wstring candidate = TextOf(child);
        if (!candidate.empty()) {
            *text = candidate;
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

std::vector<HWND> TopLevelWindowsOf(DWORD processId)
{
    WindowSearch search{processId, {}};
    EnumWindows(&CollectProcessWindows, reinterpret_cast<LPARAM>(&search));
    return search.windows;
}

std::wstring ShownText(const WizardPage& page)
{
    if (page.messageVisible) {
        return page.messageText;
    }
    return page.upperVisible ? page.upperText : std::wstring();
}

std::wstring WindowsPath(const std::wstring& path)
{
    if (path.empty() || path[0] != L'/') {
        return path;
    }
    std::wstring converted = L"Z:" + path;
    for (wchar_t& c : converted) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return converted;
}

DemoSession::~DemoSession()
{
    Kill();
}

bool DemoSession::Start(const std::wstring& program, const std::wstring& arguments, std::wstring& error,
                        bool withUnitWindow)
{
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // Wine on a busy machine sometimes fails to lay out a new process's address space before any
    // of the program's code runs ("failed to map the shared user data"), and CreateProcessW answers
    // ERROR_INTERNAL_ERROR: the start is tried again, said on the test's output. Any other error,
    // or the same one three times, fails the start.
    constexpr DWORD kErrorInternal = 1359;
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &info)) {
            break;
        }
        const DWORD startError = GetLastError();
        if (startError != kErrorInternal || attempt == 3) {
            error = L"cannot start " + program + L" (error " + std::to_wstring(startError) + L")";
            return false;
        }
        std::fprintf(stderr, "the system could not create the program's process (error %lu): starting it again\n",
                     static_cast<unsigned long>(startError));
        Sleep(500);
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    processId_ = info.dwProcessId;
    for (DWORD waited = 0; waited < 60000; waited += kPollMs) {
        wizard_ = nullptr;
        unit_ = nullptr;
        for (HWND window : TopLevelWindowsOf(processId_)) {
            if (IsWizard(window) && IsWindowVisible(window)) {
                wizard_ = window;
            } else if (ClassOf(window) == L"QvrVirtualUnitWindow") {
                unit_ = window;
            }
        }
        if (wizard_ && (unit_ || !withUnitWindow)) {
            return true;
        }
        if (WaitForSingleObject(process_, kPollMs) == WAIT_OBJECT_0) {
            error = L"the program ended before its windows appeared";
            return false;
        }
    }
    error = withUnitWindow ? L"the wizard and the unit's window did not appear" : L"the wizard did not appear";
    return false;
}

WizardPage DemoSession::Page() const
{
    WizardPage page;
    const HWND upper = GetDlgItem(wizard_, IDC_EDIT_UPPER);
    const HWND message = GetDlgItem(wizard_, IDC_EDIT_MESSAGE);
    const HWND agree = GetDlgItem(wizard_, IDC_RADIO_AGREE);
    page.upperVisible = IsWindowVisible(upper) != FALSE;
    page.upperText = TextOf(upper);
    page.messageVisible = IsWindowVisible(message) != FALSE;
    page.messageText = TextOf(message);
    page.pictureVisible = IsWindowVisible(GetDlgItem(wizard_, IDC_PICTURE)) != FALSE;
    page.agreeVisible = IsWindowVisible(agree) != FALSE;
    page.agreeEnabled = IsWindowEnabled(agree) != FALSE;
    page.nextEnabled = IsWindowEnabled(GetDlgItem(wizard_, IDOK)) != FALSE;
    // Only the demo's unit window shows the step; the real program has none.
    const std::wstring step = unit_ ? UnitValue(kVirtualValueStep) : std::wstring();
    page.step = (!step.empty() && step != L"-") ? static_cast<int>(std::wcstol(step.c_str(), nullptr, 10)) : -1;
    return page;
}

bool DemoSession::WaitForPage(const std::function<bool(const WizardPage&)>& done, DWORD timeoutMs,
                              WizardPage& last) const
{
    for (DWORD waited = 0;; waited += kPollMs) {
        last = Page();
        if (done(last)) {
            return true;
        }
        if (waited >= timeoutMs) {
            return false;
        }
        Sleep(kPollMs);
    }
}

bool DemoSession::Click(HWND window, int id) const
{
    DWORD_PTR result = 0;
    const HWND button = GetDlgItem(window, id);
    return button &&
           SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &result) != 0;
}

void DemoSession::PostClick(HWND window, int id) const
{
    PostMessageW(GetDlgItem(window, id), BM_CLICK, 0, 0);
}

void DemoSession::PressEnter() const
{
    DWORD_PTR result = 0;
    SendMessageTimeoutW(wizard_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                        reinterpret_cast<LPARAM>(GetDlgItem(wizard_, IDOK)), SMTO_NORMAL, kSendTimeoutMs, &result);
}

std::wstring DemoSession::UnitValue(int id) const
{
    DWORD_PTR result = 0;
    SendMessageTimeoutW(unit_, kVirtualMsgRefresh, 0, 0, SMTO_NORMAL, kSendTimeoutMs, &result);
    return TextOf(GetDlgItem(unit_, id));
}

HWND DemoSession::WaitForMessageBox(DWORD timeoutMs) const
{
    for (DWORD waited = 0;; waited += kPollMs) {
        for (HWND window : TopLevelWindowsOf(processId_)) {
            if (window != wizard_ && ClassOf(window) == L"#32770" && !IsWizard(window) && IsWindowVisible(window)) {
                return window;
            }
        }
        if (waited >= timeoutMs) {
            return nullptr;
        }
        Sleep(kPollMs);
    }
}

std::wstring DemoSession::MessageBoxText(HWND box)
{
    std::wstring text;
    EnumChildWindows(box, &FindStaticText, reinterpret_cast<LPARAM>(&text));
    return text;
}

void DemoSession::Answer(HWND box, int id)
{
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

bool DemoSession::WaitForExit(DWORD timeoutMs, DWORD& exitCode) const
{
    if (!process_ || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) {
        return false;
    }
    GetExitCodeProcess(process_, &exitCode);
    return true;
}

bool DemoSession::ExitProgram(DWORD timeoutMs)
{
    PostClick(wizard_, IDCANCEL);
    const HWND box = WaitForMessageBox(timeoutMs);
    if (!box) {
        return false;
    }
    Answer(box, IDOK);
    DWORD exitCode = 0;
    return WaitForExit(timeoutMs, exitCode);
}

void DemoSession::Kill()
{
    if (!process_) {
        return;
    }
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
    process_ = nullptr;
}

bool SaveScreenBitmap(const std::wstring& path)
{
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    if (!screen) {
        return false;
    }
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool saved = false;
    if (memory && bitmap) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
        GdiFlush();
        SelectObject(memory, previous);
        const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) / 4) * 4;
        const DWORD imageSize = stride * static_cast<DWORD>(height);
        BITMAPFILEHEADER header{};
        header.bfType = 0x4D42;  // "BM"
        header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        header.bfSize = header.bfOffBits + imageSize;
        info.bmiHeader.biSizeImage = imageSize;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            saved = WriteFile(file, &header, sizeof(header), &written, nullptr) &&
                    WriteFile(file, &info.bmiHeader, sizeof(info.bmiHeader), &written, nullptr) &&
                    WriteFile(file, bits, imageSize, &written, nullptr) && written == imageSize;
            CloseHandle(file);
        }
    }
    if (bitmap) {
        DeleteObject(bitmap);
    }
    if (memory) {
        DeleteDC(memory);
    }
    ReleaseDC(nullptr, screen);
    return saved;
}

// What a test checks after a road: files, folders and the diagnostics log.

std::wstring EnvironmentValue(const wchar_t* name)
{
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return (length > 0 && length < 1024) ? std::wstring(value, length) : std::wstring();
}

// UTF-8 for the failure messages, with the line breaks written out.
std::string Utf8(const std::wstring& text)
{
    std::wstring shown;
    for (wchar_t c : text) {
        shown += (c == L'\r') ? std::wstring(L"\\r") : (c == L'\n') ? std::wstring(L"\\n") : std::wstring(1, c);
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, shown.c_str(), static_cast<int>(shown.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, shown.c_str(), static_cast<int>(shown.size()), bytes.data(), size, nullptr,
                        nullptr);
    return bytes;
}

bool Exists(const std::wstring& path, bool& isDirectory)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    isDirectory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    return attributes != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> Names(const std::wstring& folder, const std::wstring& pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"\\" + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

void RemoveTree(const std::wstring& path)
{
    bool isDirectory = false;
    if (!Exists(path, isDirectory)) {
        return;
    }
    if (isDirectory) {
        for (const std::wstring& name : Names(path)) {
            RemoveTree(path + L"\\" + name);
        }
        RemoveDirectoryW(path.c_str());
    } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

std::wstring TempFolder()
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = temp;
    while (!folder.empty() && folder.back() == L'\\') {
        folder.pop_back();
    }
    return folder;
}

std::set<std::wstring> TemporaryPackageFiles()
{
    const std::vector<std::wstring> names = Names(TempFolder(), L"__idl*");
    return {names.begin(), names.end()};
}

// The diagnostics log of the Wine user, as the program writes it: %LOCALAPPDATA%\QVR482TN.
std::wstring LogFolder()
{
    return EnvironmentValue(L"LOCALAPPDATA") + L"\\QVR482TN";
}

// The log's lines without their timestamps; every line must end in CRLF and carry a timestamp
// ("2026-12-15 10:23:37.123 +01:00 ").
std::vector<std::wstring> LogLines(const std::wstring& path, std::string& problem)
{
    std::vector<std::wstring> lines;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = "no log file";
        return lines;
    }
    std::string bytes(1 << 20, '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    constexpr size_t kStampLength = 31;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            problem = "a line without CRLF at the end of the log";
            break;
        }
        const std::string line = bytes.substr(start, end - start);
        start = end + 2;
        if (line.size() < kStampLength || line[4] != '-' || line[10] != ' ' || line[30] != ' ') {
            problem = "a line without its timestamp: " + line;
            continue;
        }
        const std::string text = line.substr(kStampLength);
        const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0);
        if (size <= 0 && !text.empty()) {
            problem = "a line that is not UTF-8";
            continue;
        }
        std::wstring wide(static_cast<size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
        lines.push_back(wide);
    }
    return lines;
}

// Finds each expected beginning of a line in `lines`, in this order; returns the first one that
// is missing from where the previous one was found, or an empty text.
std::wstring MissingInOrder(const std::vector<std::wstring>& lines, const std::vector<std::wstring>& expected)
{
    size_t at = 0;
    for (const std::wstring& beginning : expected) {
        while (at < lines.size() && lines[at].rfind(beginning, 0) != 0) {
            ++at;
        }
        if (at == lines.size()) {
            return beginning;
        }
        ++at;
    }
    return std::wstring();
}
