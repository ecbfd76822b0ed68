// The line a crash leaves in the log: the text for faults in this program, in a system DLL and
// outside every module, and a process that really crashes (tests/win/crash/CrashHelper.cpp)
// with the trace installed as the program installs it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

#include "platform/win32/CrashTrace.h"
#include "win/FileTestSupport.h"

namespace {

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::wstring FolderOfThisProgram()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring file(path, length);
    return file.substr(0, file.find_last_of(L'\\'));
}

void* At(HMODULE module, uintptr_t offset)
{
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(module) + offset);
}

TEST(CrashTrace, DescribesTheFaultByItsModuleAndTheOffsetInIt)
{
    const HMODULE program = GetModuleHandleW(nullptr);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(kernel32, nullptr);
    struct Case {
        const char* what;
        DWORD code;
        void* address;
        DWORD parameters;
        ULONG_PTR kind;
        ULONG_PTR target;
        std::wstring line;
    };
    const Case cases[] = {
        {"a write through null in this program", EXCEPTION_ACCESS_VIOLATION, At(program, 0x1234), 2, 1, 0,
         L"crash code=0xC0000005 module=\"qvr_wintests.exe\" offset=0x1234 access=write at=0x0"},
        {"a read near null in a system DLL", EXCEPTION_ACCESS_VIOLATION, At(kernel32, 0x10), 2, 0, 0x146,
         L"crash code=0xC0000005 module=\"kernel32.dll\" offset=0x10 access=read at=0x146"},
        {"a call through a null function pointer", EXCEPTION_ACCESS_VIOLATION, nullptr, 2, 8, 0,
         L"crash code=0xC0000005 module=none address=0x0 access=execute at=0x0"},
        {"a division by zero, which tells no access", EXCEPTION_INT_DIVIDE_BY_ZERO, At(program, 0x2000), 0, 0, 0,
         L"crash code=0xC0000094 module=\"qvr_wintests.exe\" offset=0x2000"},
        {"a breakpoint at an address no module holds", EXCEPTION_BREAKPOINT, reinterpret_cast<void*>(0x10), 0, 0, 0,
         L"crash code=0x80000003 module=none address=0x10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXCEPTION_RECORD record{};
        record.ExceptionCode = c.code;
        record.ExceptionAddress = c.address;
        record.NumberParameters = c.parameters;
        record.ExceptionInformation[0] = c.kind;
        record.ExceptionInformation[1] = c.target;
        wchar_t line[kCrashLineCapacity] = {};
        const size_t length = DescribeCrash(record, line, kCrashLineCapacity);
        EXPECT_EQ(Narrow(std::wstring(line, length)), Narrow(c.line));
        EXPECT_EQ(line[length], L'\0');
    }

    // A buffer too small gets what fits, terminated, and nothing beyond it.
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record.ExceptionAddress = At(program, 0x1234);
    wchar_t small[21];
    for (wchar_t& c : small) {
        c = L'#';
    }
    EXPECT_EQ(DescribeCrash(record, small, 20), 19u);
    EXPECT_EQ(Narrow(small), "crash code=0xC00000");
    EXPECT_EQ(small[20], L'#');
}

// The helper installs the trace, tells where its crashing function lies, and writes through a
// null pointer; the trace's filter writes the line and lets the search go on, and the helper
// ends. The log keeps what was there and gains one line.
TEST(CrashTrace, ACrashedProcessLeavesItsLineInTheLog)
{
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring stem = std::wstring(temp) + L"qvr_crash_" + std::to_wstring(GetCurrentProcessId());
    const std::wstring logPath = stem + L".log";
    const std::wstring offsetPath = stem + L".offset";
    {
        HANDLE log = CreateFileW(logPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(log, INVALID_HANDLE_VALUE);
        const char earlier[] = "T start program=1.0.6.1\r\n";
        DWORD written = 0;
        WriteFile(log, earlier, sizeof(earlier) - 1, &written, nullptr);
        CloseHandle(log);
    }
    DeleteFileW(offsetPath.c_str());

    const std::wstring helper = FolderOfThisProgram() + L"\\qvr_crash_helper.exe";
    std::wstring commandLine = L"\"" + helper + L"\" \"" + logPath + L"\" \"" + offsetPath + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(helper.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process);
    ASSERT_TRUE(started) << "error " << GetLastError();
    const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the crashed helper did not end";
    // The helper ends with the exception code when the trace's filter let the search go on.
    EXPECT_EQ(exitCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)) << std::hex << exitCode;

    const std::string offsetText = ReadWholeFile(offsetPath);
    ASSERT_NE(offsetText, "<missing>") << "the helper did not get as far as its crash";
    const unsigned long long function = std::stoull(offsetText, nullptr, 16);

    const std::string log = ReadWholeFile(logPath);
    const std::string earlier = "T start program=1.0.6.1\r\n";
    ASSERT_EQ(log.substr(0, earlier.size()), earlier) << log;
    const std::string line = log.substr(earlier.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match,
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d )"
                                            R"(crash code=0xC0000005 module="qvr_crash_helper\.exe" )"
                                            R"(offset=0x([0-9A-F]+) access=write at=0x0\r\n)")))
        << line;
    // The faulting write lies in the helper's function, a few instructions from its start.
    const unsigned long long offset = std::stoull(match[1].str(), nullptr, 16);
    EXPECT_GE(offset, function);
    EXPECT_LT(offset, function + 0x40) << std::hex << "function at 0x" << function;

    DeleteFileW(logPath.c_str());
    DeleteFileW(offsetPath.c_str());
}

}  // namespace
