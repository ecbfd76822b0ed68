#include "platform/win32/DiagnosticsLogWin32.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

#include "platform/win32/ProcessStartup.h"

namespace {

// FOLDERID_LocalAppData, defined here so that no GUID library is needed.
const GUID kLocalAppDataFolder = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

HANDLE OpenForAppend(const std::wstring& path)
{
    // Shared so that support can read the file while the wizard runs, and so that a renaming
    // of a previous file is not stopped by a reader or another writer. The right to delete is
    // the right to rename the file through this handle. Never created anew over a file that is
    // there: another writer may have just begun it.
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE file =
        CreateFileW(path.c_str(), FILE_APPEND_DATA | DELETE, sharing, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) {
        return file;
    }
    // A viewer holds the file without sharing delete: the lines are still written, without the
    // right to rename it, and the log is started anew by a later start.
    return CreateFileW(path.c_str(), FILE_APPEND_DATA, sharing, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Renames the file held open to `path`, replacing a file of that name: the file renamed is the
// one this handle holds, whatever its name is by now.
bool RenameHeldFile(HANDLE file, const std::wstring& path)
{
    const size_t nameBytes = path.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, path.c_str(), nameBytes + sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

// The file's identity: the same file under another name (renamed) keeps it.
bool SameFile(HANDLE file, const std::wstring& path)
{
    BY_HANDLE_FILE_INFORMATION held{};
    if (!GetFileInformationByHandle(file, &held)) {
        return false;
    }
    const HANDLE named = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION current{};
    const bool read = GetFileInformationByHandle(named, &current) != FALSE;
    CloseHandle(named);
    return read && held.dwVolumeSerialNumber == current.dwVolumeSerialNumber &&
           held.nFileIndexHigh == current.nFileIndexHigh && held.nFileIndexLow == current.nFileIndexLow;
}

}  // namespace

LogStoreWin32::LogStoreWin32(std::wstring folder, std::wstring name)
    : m_folder(std::move(folder)), m_name(std::move(name)), m_file(INVALID_HANDLE_VALUE)
{
}

LogStoreWin32::~LogStoreWin32()
{
    Close();
}

void LogStoreWin32::Close()
{
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }
}

bool LogStoreWin32::Open(uint64_t& size)
{
    Close();
    if (m_folder.empty()) {
        return false;
    }
    // The folder may exist already; the file's opening tells whether it can be written.
    CreateDirectoryW(m_folder.c_str(), nullptr);
    m_file = OpenForAppend(LogPath());
    if (m_file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER fileSize{};
    if (!GetFileSizeEx(m_file, &fileSize)) {
        Close();
        return false;
    }
    size = static_cast<uint64_t>(fileSize.QuadPart);
    return true;
}

bool LogStoreWin32::Size(uint64_t& size)
{
    if (m_file == INVALID_HANDLE_VALUE || !SameFile(m_file, LogPath())) {
        // Another writer started the log anew (the file held is update.1.log now), or the
        // file has gone: the log is the file by its name.
        return Open(size);
    }
    LARGE_INTEGER fileSize{};
    if (!GetFileSizeEx(m_file, &fileSize)) {
        return false;
    }
    size = static_cast<uint64_t>(fileSize.QuadPart);
    return true;
}

bool LogStoreWin32::Append(const std::string& bytes)
{
    if (m_file == INVALID_HANDLE_VALUE || bytes.size() > MAXDWORD) {
        return false;
    }
    DWORD written = 0;
    return WriteFile(m_file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool LogStoreWin32::StartAnew()
{
    // The file kept is the one this writer measured, never one that another writer has begun
    // meanwhile under the log's name: a second writer that started the log anew first has
    // renamed this very file already, and the rename here then leaves update.1.log as it is.
    if (m_file == INVALID_HANDLE_VALUE || !RenameHeldFile(m_file, PreviousLogPath())) {
        return false;
    }
    Close();
    m_file = OpenForAppend(LogPath());
    return m_file != INVALID_HANDLE_VALUE;
}

namespace {

// Writes `value` in `width` decimal digits (leading zeros).
wchar_t* PutDigits(wchar_t* at, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    }
    return at + width;
}

}  // namespace

size_t FormatLocalTimestamp(wchar_t* out, size_t capacity) noexcept
{
    if (capacity < kTimestampLength + 1) {
        if (capacity > 0) {
            out[0] = L'\0';
        }
        return 0;
    }
    SYSTEMTIME universal{};
    GetSystemTime(&universal);
    SYSTEMTIME local = universal;
    SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local);
    FILETIME universalTime{};
    FILETIME localTime{};
    SystemTimeToFileTime(&universal, &universalTime);
    SystemTimeToFileTime(&local, &localTime);
    const auto ticks = [](const FILETIME& time) {
        return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    };
    // Ticks of 100 ns; the offset is whole minutes.
    const int64_t offsetMinutes = (ticks(localTime) - ticks(universalTime)) / 600000000;
    const unsigned offset = static_cast<unsigned>(offsetMinutes < 0 ? -offsetMinutes : offsetMinutes);
    // 2026-12-15 10:23:37.123 +01:00
    wchar_t* at = PutDigits(out, local.wYear, 4);
    *at++ = L'-';
    at = PutDigits(at, local.wMonth, 2);
    *at++ = L'-';
    at = PutDigits(at, local.wDay, 2);
    *at++ = L' ';
    at = PutDigits(at, local.wHour, 2);
    *at++ = L':';
    at = PutDigits(at, local.wMinute, 2);
    *at++ = L':';
    at = PutDigits(at, local.wSecond, 2);
    *at++ = L'.';
    at = PutDigits(at, local.wMilliseconds, 3);
    *at++ = L' ';
    *at++ = offsetMinutes < 0 ? L'-' : L'+';
    at = PutDigits(at, offset / 60 % 100, 2);
    *at++ = L':';
    at = PutDigits(at, offset % 60, 2);
    *at = L'\0';
    return static_cast<size_t>(at - out);
}

std::wstring LocalClockWin32::Timestamp()
{
    wchar_t text[kTimestampLength + 1] = {};
    const size_t length = FormatLocalTimestamp(text, kTimestampLength + 1);
    return std::wstring(text, length);
}

std::wstring DefaultLogFolder()
{
    std::wstring base;
    PWSTR known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(kLocalAppDataFolder, 0, nullptr, &known)) && known != nullptr) {
        base = known;
    }
    CoTaskMemFree(known);
    if (base.empty()) {
        wchar_t value[MAX_PATH] = {};
        const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", value, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            base = value;
        }
    }
    if (base.empty()) {
        return std::wstring();
    }
    if (base.back() == L'\\') {
        base.pop_back();
    }
    return base + L"\\QVR482TN";
}

SystemDescription DescribeWindows()
{
    SystemDescription system;
    // ntdll is in every process already; asking for it by name loads nothing.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto rtlGetVersion = ResolveFunction<RtlGetVersionFunction>(ntdll, "RtlGetVersion");
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (rtlGetVersion != nullptr && rtlGetVersion(&version) == 0) {
        wchar_t text[160] = {};
        std::swprintf(text, 160, L"%lu.%lu.%lu", version.dwMajorVersion, version.dwMinorVersion,
                      version.dwBuildNumber);
        system.windowsVersion = text;
        if (version.szCSDVersion[0] != L'\0') {
            system.windowsVersion += L' ';
            system.windowsVersion += std::wstring(version.szCSDVersion, wcsnlen(version.szCSDVersion, 128));
        }
    }
    // Wine answers as the Windows it stands in for; support should know.
    using WineVersionFunction = const char*(CDECL*)();
    if (const auto wineVersion = ResolveFunction<WineVersionFunction>(ntdll, "wine_get_version")) {
        const char* wine = wineVersion();
        system.windowsVersion += L" (Wine ";
        for (; wine != nullptr && *wine != '\0'; ++wine) {
            system.windowsVersion += static_cast<wchar_t>(static_cast<unsigned char>(*wine));
        }
        system.windowsVersion += L')';
    }
    system.program64 = sizeof(void*) == 8;
    BOOL wow64 = FALSE;
    system.windows64 = system.program64 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
    return system;
}

DiagnosticsLogWin32::DiagnosticsLogWin32(const std::wstring& folder, const std::wstring& name)
    : m_store(folder, name), m_writer(m_store, m_clock)
{
}
