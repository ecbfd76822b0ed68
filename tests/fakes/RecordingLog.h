#pragma once
// A diagnostics log that keeps its lines in memory, in the order written. Safe from any thread.
#include <mutex>
#include <string>
#include <vector>

#include "platform/DiagnosticsLog.h"

class RecordingLog final : public IDiagnosticsLog {
public:
    using IDiagnosticsLog::Write;
    void Write(const std::wstring& line) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.push_back(line);
    }

    std::vector<std::wstring> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }

    // The lines that begin with `event` followed by a space or the end.
    std::vector<std::wstring> LinesOf(const std::wstring& event) const
    {
        std::vector<std::wstring> found;
        for (const std::wstring& line : Lines()) {
            const bool begins = line.compare(0, event.size(), event) == 0;
            if (begins && (line.size() == event.size() || line[event.size()] == L' ')) {
                found.push_back(line);
            }
        }
        return found;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::wstring> m_lines;
};
