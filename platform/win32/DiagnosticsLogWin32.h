#pragma once
// The diagnostics log of the Windows program: %LOCALAPPDATA%\QVR482TN\update.log, appended by
// every run, started anew past 1 MB with the previous file kept as update.1.log (past the
// limit in the same file while update.1.log cannot be replaced). The demo keeps its own log,
// demo.log and demo.1.log, in the same folder. When the folder or the file cannot be written,
// every line is dropped and nothing else changes.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/DiagnosticsLog.h"
#include "platform/LogFile.h"

// The names of the logs, without the ending: <name>.log and <name>.1.log.
constexpr const wchar_t* kProgramLogName = L"update";
constexpr const wchar_t* kDemoLogName = L"demo";

// The file in one folder, held open for appending between lines. Readers and a second run may
// open it meanwhile.
class LogStoreWin32 final : public ILogStore {
public:
    explicit LogStoreWin32(std::wstring folder, std::wstring name = kProgramLogName);
    ~LogStoreWin32() override;
    LogStoreWin32(const LogStoreWin32&) = delete;
    LogStoreWin32& operator=(const LogStoreWin32&) = delete;

    bool Open(uint64_t& size) override;
    bool Size(uint64_t& size) override;
    bool Append(const std::string& bytes) override;
    bool StartAnew() override;

    std::wstring LogPath() const { return m_folder + L"\\" + m_name + L".log"; }
    std::wstring PreviousLogPath() const { return m_folder + L"\\" + m_name + L".1.log"; }

private:
    void Close();

    std::wstring m_folder;
    std::wstring m_name;
    void* m_file;  // HANDLE; INVALID_HANDLE_VALUE when closed
};

// Local time of day with milliseconds and the offset from UTC: 2026-12-15 10:23:37.123 +01:00.
class LocalClockWin32 final : public ILogClock {
public:
    std::wstring Timestamp() override;
};

// The same time, written to `out` without allocating (the crash line is built with it): the
// length, kTimestampLength, or 0 when `capacity` has no room for it and its terminating null.
constexpr size_t kTimestampLength = 30;
size_t FormatLocalTimestamp(wchar_t* out, size_t capacity) noexcept;

// %LOCALAPPDATA%\QVR482TN: the known folder, or the environment's value when the shell has
// none; empty when neither is there.
std::wstring DefaultLogFolder();

// The Windows version from the system itself (not the compatibility answer that
// GetVersionEx gives), and whether Windows is 64-bit.
SystemDescription DescribeWindows();

class DiagnosticsLogWin32 final : public IDiagnosticsLog {
public:
    explicit DiagnosticsLogWin32(const std::wstring& folder = DefaultLogFolder(),
                                 const std::wstring& name = kProgramLogName);
    using IDiagnosticsLog::Write;
    void Write(const std::wstring& line) override { m_writer.Write(line); }
    bool IsWriting() const { return m_writer.IsWriting(); }
    // The file the lines go to, by its name.
    std::wstring LogPath() const { return m_store.LogPath(); }

private:
    LogStoreWin32 m_store;
    LocalClockWin32 m_clock;
    LogFileWriter m_writer;
};
