#pragma once
// The trace a crash leaves in the diagnostics log: one line, written by the process's last
// exception filter before Windows ends the process (and reports the crash its own way):
//
//   <time> crash code=0xC0000005 module="QVR482TN.exe" offset=0x1A2B access=write at=0x0
//
// The filter may run with the heap damaged, with any lock held by the thread that crashed, and
// on a thread with little stack left. So the log file is opened when the trace is installed and
// held; the line is built in a fixed buffer on the stack and goes to that handle with a single
// append, never through the log's writer (whose lock the crashed thread may hold, and whose lines
// are built on the heap). The handle follows the file: if the log was started anew during the
// run, the crash line ends the previous file, update.1.log.
#include <windows.h>

#include <cstddef>
#include <string>

// The room a crash line takes at most (a module's name is cut to fit).
constexpr size_t kCrashLineCapacity = 640;

// The text of the crash line after its time, without a line end: the exception code, the module
// the faulting address lies in (its file name, quoted as the log quotes texts) and the offset
// in that module; or module=none with the address itself when no module holds it. An access
// violation adds the kind of access (read, write, execute) and the address it was made to.
// Returns the length written to `line` (always terminated). Allocates nothing.
size_t DescribeCrash(const EXCEPTION_RECORD& record, wchar_t* line, size_t capacity) noexcept;

// Appends the whole crash line (local time, the text above, CRLF; UTF-8) to the file in one
// write. False when it was not written. Allocates nothing.
bool WriteCrashLine(HANDLE file, const EXCEPTION_RECORD& record) noexcept;

// Opens the log file at `logPath` for appending, keeps it open until the process ends, and makes
// CrashTraceFilter the process's unhandled-exception filter. False when the file cannot be
// opened (the filter is not installed then: there is nowhere to write).
bool InstallCrashTrace(const std::wstring& logPath);

// The filter: writes the crash line once per process (a second fault, on another thread or in
// the filter itself, writes nothing) and lets the search go on, so that Windows' own error
// reporting (or a debugger) still sees the crash.
LONG WINAPI CrashTraceFilter(EXCEPTION_POINTERS* pointers);
