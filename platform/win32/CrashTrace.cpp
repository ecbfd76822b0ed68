#include "platform/win32/CrashTrace.h"

#include <cstdint>

#include "platform/DiagnosticsLog.h"
#include "platform/win32/DiagnosticsLogWin32.h"

namespace {

// The log file held for the filter; INVALID_HANDLE_VALUE until the trace is installed.
HANDLE g_logFile = INVALID_HANDLE_VALUE;
// Set by the first fault the filter sees.
volatile LONG g_crashWritten = 0;

// The most a module's name takes in the line, escapes included.
constexpr size_t kModuleNameRoom = 160;

// Text put into a fixed buffer; what does not fit is left out, and the text stays terminated.
class FixedText {
public:
    FixedText(wchar_t* out, size_t capacity) noexcept : m_out(out), m_capacity(capacity)
    {
        if (m_capacity > 0) {
            m_out[0] = L'\0';
        }
    }

    size_t Length() const noexcept { return m_length; }
    size_t Room() const noexcept { return m_capacity > m_length ? m_capacity - m_length - 1 : 0; }

    void Put(wchar_t c) noexcept
    {
        if (Room() > 0) {
            m_out[m_length++] = c;
            m_out[m_length] = L'\0';
        }
    }

    void Put(const wchar_t* text) noexcept
    {
        for (; *text != L'\0'; ++text) {
            Put(*text);
        }
    }

    // 0x and the hexadecimal digits, upper case, without leading zeros.
    void Hex(uint64_t value) noexcept
    {
        static const wchar_t kDigits[] = L"0123456789ABCDEF";
        Put(L"0x");
        int shift = 60;
        while (shift > 0 && ((value >> shift) & 0xF) == 0) {
            shift -= 4;
        }
        for (; shift >= 0; shift -= 4) {
            Put(kDigits[(value >> shift) & 0xF]);
        }
    }

    // The name quoted as the log quotes texts from the system; a name longer than the room is
    // cut (never inside an escape).
    void Quoted(const wchar_t* name, size_t room) noexcept
    {
        static const wchar_t kDigits[] = L"0123456789ABCDEF";
        Put(L'"');
        size_t used = 0;
        for (; *name != L'\0'; ++name) {
            const uint32_t c = static_cast<uint32_t>(*name) & 0xFFFF;
            wchar_t escaped[7] = {};
            if (c == L'"' || c == L'\\') {
                escaped[0] = L'\\';
                escaped[1] = static_cast<wchar_t>(c);
            } else if (c < 0x20 || c == 0x7F) {
                escaped[0] = L'\\';
                escaped[1] = L'x';
                escaped[2] = kDigits[(c >> 4) & 0xF];
                escaped[3] = kDigits[c & 0xF];
            } else if (LogTextEscapesAsUnicode(c)) {
                escaped[0] = L'\\';
                escaped[1] = L'u';
                for (int i = 0; i < 4; ++i) {
                    escaped[2 + i] = kDigits[(c >> (12 - 4 * i)) & 0xF];
                }
            } else {
                escaped[0] = static_cast<wchar_t>(c);
            }
            size_t length = 0;
            while (escaped[length] != L'\0') {
                ++length;
            }
            if (used + length > room || Room() < length + 1) {
                break;
            }
            Put(escaped);
            used += length;
        }
        Put(L'"');
    }

private:
    wchar_t* m_out;
    size_t m_capacity;
    size_t m_length = 0;
};

// The file name of a module path: what follows its last backslash (or slash).
const wchar_t* FileNameOf(const wchar_t* path) noexcept
{
    const wchar_t* name = path;
    for (const wchar_t* at = path; *at != L'\0'; ++at) {
        if (*at == L'\\' || *at == L'/') {
            name = at + 1;
        }
    }
    return name;
}

}  // namespace

size_t DescribeCrash(const EXCEPTION_RECORD& record, wchar_t* line, size_t capacity) noexcept
{
    FixedText text(line, capacity);
    text.Put(L"crash code=");
    text.Hex(static_cast<uint32_t>(record.ExceptionCode));

    const auto address = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH + 1] = {};
    DWORD pathLength = 0;
    // The module's reference count stays as it is: the process is ending. A null address (a
    // call through a null pointer) is asked for by no one: the system would name the program.
    if (address != 0 &&
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(record.ExceptionAddress), &module) &&
        module != nullptr) {
        pathLength = GetModuleFileNameW(module, path, MAX_PATH);
        path[pathLength < MAX_PATH ? pathLength : MAX_PATH] = L'\0';
    }
    if (module != nullptr) {
        text.Put(L" module=");
        text.Quoted(pathLength > 0 ? FileNameOf(path) : L"", kModuleNameRoom);
        // A module handle is the address the module is loaded at.
        text.Put(L" offset=");
        text.Hex(address - reinterpret_cast<uintptr_t>(module));
    } else {
        text.Put(L" module=none address=");
        text.Hex(address);
    }

    if ((record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
        record.NumberParameters >= 2) {
        const ULONG_PTR kind = record.ExceptionInformation[0];
        text.Put(L" access=");
        text.Put(kind == 0 ? L"read" : kind == 1 ? L"write" : kind == 8 ? L"execute" : L"other");
        text.Put(L" at=");
        text.Hex(record.ExceptionInformation[1]);
    }
    return text.Length();
}

bool WriteCrashLine(HANDLE file, const EXCEPTION_RECORD& record) noexcept
{
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        return false;
    }
    wchar_t line[kTimestampLength + 1 + kCrashLineCapacity + 2] = {};
    size_t length = FormatLocalTimestamp(line, kTimestampLength + 1);
    line[length++] = L' ';
    length += DescribeCrash(record, line + length, kCrashLineCapacity);
    line[length++] = L'\r';
    line[length++] = L'\n';
    // UTF-8 takes at most three bytes for each UTF-16 unit (a pair takes four for two).
    char bytes[sizeof(line) / sizeof(line[0]) * 3] = {};
    const int byteCount = WideCharToMultiByte(CP_UTF8, 0, line, static_cast<int>(length), bytes,
                                              static_cast<int>(sizeof(bytes)), nullptr, nullptr);
    if (byteCount <= 0) {
        return false;
    }
    // One append, so the line is never cut into by another writer of the same log.
    DWORD written = 0;
    return WriteFile(file, bytes, static_cast<DWORD>(byteCount), &written, nullptr) &&
           written == static_cast<DWORD>(byteCount);
}

bool InstallCrashTrace(const std::wstring& logPath)
{
    // Shared like the log's own handle: readers, other writers and the log's renaming go on.
    // Opened before any fault, so the filter needs neither the heap nor the log's lock.
    const HANDLE file = CreateFileW(logPath.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const HANDLE previous = g_logFile;
    g_logFile = file;
    if (previous != INVALID_HANDLE_VALUE) {
        CloseHandle(previous);
    }
    SetUnhandledExceptionFilter(&CrashTraceFilter);
    return true;
}

LONG WINAPI CrashTraceFilter(EXCEPTION_POINTERS* pointers)
{
    if (pointers != nullptr && pointers->ExceptionRecord != nullptr &&
        InterlockedCompareExchange(&g_crashWritten, 1, 0) == 0) {
        WriteCrashLine(g_logFile, *pointers->ExceptionRecord);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}
