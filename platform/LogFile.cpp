#include "platform/LogFile.h"

#include <new>

LogFileWriter::LogFileWriter(ILogStore& store, ILogClock& clock, uint64_t limitBytes)
    : m_store(store), m_clock(clock), m_limitBytes(limitBytes)
{
    uint64_t size = 0;
    m_writing = m_store.Open(size);
}

bool LogFileWriter::IsWriting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_writing;
}

void LogFileWriter::Write(const std::wstring& line)
{
    try {
        if (LogLineOutOfMemoryForTests()) {
            throw std::bad_alloc();
        }
        std::wstring text = m_clock.Timestamp();
        text += L' ';
        // A line end inside would split the line for whoever reads the file.
        for (const wchar_t c : line) {
            text += (c == L'\r' || c == L'\n') ? L' ' : c;
        }
        text += L"\r\n";
        const std::string bytes = ToUtf8(text);

        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_writing) {
            return;
        }
        uint64_t size = 0;
        if (!m_store.Size(size)) {
            m_writing = false;
            return;
        }
        if (size > 0 && size + bytes.size() > m_limitBytes && !m_store.StartAnew()) {
            // The previous file stays (a viewer holds it): the log goes on in the current one.
            if (!m_store.Open(size)) {
                m_writing = false;
                return;
            }
        }
        // A write that fails part way could leave half a line: nothing more is written after it.
        if (!m_store.Append(bytes)) {
            m_writing = false;
        }
    } catch (...) {
        // No memory for the line (or a lock that failed): the line is lost, nothing else changes.
    }
}
