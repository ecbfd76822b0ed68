#include "platform/LogFile.h"

LogFileWriter::LogFileWriter(ILogStore& store, ILogClock& clock, uint64_t limitBytes)
    : m_store(store), m_clock(clock), m_limitBytes(limitBytes)
{
    m_writing = m_store.Open(m_size);
}

bool LogFileWriter::IsWriting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_writing;
}

void LogFileWriter::Write(const std::wstring& line)
{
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
    if (m_size > 0 && m_size + bytes.size() > m_limitBytes) {
        if (!m_store.StartAnew()) {
            m_writing = false;
            return;
        }
        m_size = 0;
    }
    // A write that fails part way could leave half a line: nothing more is written after it.
    if (!m_store.Append(bytes)) {
        m_writing = false;
        return;
    }
    m_size += bytes.size();
}
