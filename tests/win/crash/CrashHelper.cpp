// qvr_crash_helper.exe <log file> <offset file>: a process that crashes, for the crash trace's
// test (tests/win/CrashTraceTest.cpp). It installs the trace as the program's start-up does,
// writes into <offset file> where its crashing function lies in its own module (the offset, in
// hexadecimal), and then writes through a null pointer. Built for the tests only.
//
// Its exit code tells what the installed filter answered: the exception code when it let the
// search go on (as the trace must, so that Windows reports the crash), 99 for any other answer.
// The helper ends there itself instead of letting the search go on to the system: Wine would
// start its debugger, which waits at a dialog where there is a display.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/win32/CrashTrace.h"

namespace {

constexpr UINT kFilterDidNotLetTheSearchGoOn = 99;

// The filter found in place: the one the trace installed (or, were it missing, the runtime's).
LPTOP_LEVEL_EXCEPTION_FILTER g_installedFilter = nullptr;

LONG WINAPI AskTheInstalledFilterThenEnd(EXCEPTION_POINTERS* pointers)
{
    const LONG answer = g_installedFilter != nullptr ? g_installedFilter(pointers) : EXCEPTION_CONTINUE_SEARCH;
    TerminateProcess(GetCurrentProcess(), answer == EXCEPTION_CONTINUE_SEARCH
                                              ? static_cast<UINT>(pointers->ExceptionRecord->ExceptionCode)
                                              : kFilterDidNotLetTheSearchGoOn);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Kept apart so that the fault lies in a function whose place the test is told.
__attribute__((noinline)) void WriteThroughNull(int value)
{
    // The pointer is read from a volatile variable, so the compiler cannot see the null and put a
    // trap of its own (another exception) in place of the write; the write is volatile, so it
    // is not dropped either.
    volatile int* volatile target = nullptr;
    *target = value;
}

}  // namespace

int wmain(int count, wchar_t** arguments)
{
    if (count != 3) {
        std::fprintf(stderr, "usage: qvr_crash_helper <log file> <offset file>\n");
        return 2;
    }
    if (!InstallCrashTrace(arguments[1])) {
        std::fprintf(stderr, "the log file cannot be opened\n");
        return 3;
    }
    g_installedFilter = SetUnhandledExceptionFilter(&AskTheInstalledFilterThenEnd);
    const auto base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    const auto function = reinterpret_cast<uintptr_t>(&WriteThroughNull);
    FILE* offsetFile = _wfopen(arguments[2], L"w");
    if (offsetFile == nullptr) {
        return 4;
    }
    std::fprintf(offsetFile, "%llX\n", static_cast<unsigned long long>(function - base));
    std::fclose(offsetFile);
    WriteThroughNull(1);
    return 0;
}
