#include "platform/DiagnosticsLog.h"

#include <atomic>
#include <new>

namespace {

std::atomic<bool> g_outOfMemoryForTests{false};

// Where a line's text grows: the tests' seam for memory that runs out.
void Grow(std::wstring& text, size_t more)
{
    if (g_outOfMemoryForTests.load(std::memory_order_relaxed)) {
        throw std::bad_alloc();
    }
    text.reserve(text.size() + more);
}

class NullDiagnosticsLog final : public IDiagnosticsLog {
public:
    using IDiagnosticsLog::Write;
    void Write(const std::wstring&) override {}
};

void AppendHexEscape(std::wstring& out, unsigned value)
{
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    out += L"\\x";
    out += kDigits[(value >> 4) & 0xF];
    out += kDigits[value & 0xF];
}

void AppendUnicodeEscape(std::wstring& out, unsigned value)
{
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    out += L"\\u";
    out += kDigits[(value >> 12) & 0xF];
    out += kDigits[(value >> 8) & 0xF];
    out += kDigits[(value >> 4) & 0xF];
    out += kDigits[value & 0xF];
}

void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

bool LogTextEscapesAsUnicode(uint32_t c) noexcept
{
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

IDiagnosticsLog& NoDiagnosticsLog()
{
    static NullDiagnosticsLog log;
    return log;
}

void IDiagnosticsLog::Write(const LogLine& line) noexcept
{
    if (line.Lost()) {
        return;
    }
    try {
        Write(line.Str());
    } catch (...) {
        // The line is lost; nothing else changes.
    }
}

void SetLogLineOutOfMemoryForTests(bool on)
{
    g_outOfMemoryForTests.store(on);
}

bool LogLineOutOfMemoryForTests()
{
    return g_outOfMemoryForTests.load(std::memory_order_relaxed);
}

LogLine::LogLine(const wchar_t* event) noexcept
{
    Add([&] { m_text += event; });
}

template <typename Build>
LogLine& LogLine::Add(const Build& build) noexcept
{
    if (m_lost) {
        return *this;
    }
    try {
        Grow(m_text, 16);
        build();
    } catch (...) {
        m_lost = true;
        m_text.clear();
    }
    return *this;
}

void LogLine::Key(const wchar_t* key)
{
    m_text += L' ';
    m_text += key;
    m_text += L'=';
}

LogLine& LogLine::Number(const wchar_t* key, int64_t value) noexcept
{
    return Add([&] {
        Key(key);
        m_text += std::to_wstring(value);
    });
}

LogLine& LogLine::Letter(const wchar_t* key, wchar_t letter) noexcept
{
    return Add([&] {
        Key(key);
        if (letter >= L'A' && letter <= L'Z') {
            m_text += letter;
        } else {
            m_text += L"none";
        }
    });
}

LogLine& LogLine::Word(const wchar_t* key, const wchar_t* word) noexcept
{
    return Add([&] {
        Key(key);
        m_text += word;
    });
}

LogLine& LogLine::Text(const wchar_t* key, const std::wstring& value) noexcept
{
    return Add([&] {
        Key(key);
        Grow(m_text, value.size() + 2);
        m_text += L'"';
        for (const wchar_t c : value) {
            const uint32_t code = static_cast<uint32_t>(c);
            if (c == L'"') {
                m_text += L"\\\"";
            } else if (c == L'\\') {
                m_text += L"\\\\";
            } else if (code < 0x20 || code == 0x7F) {
                AppendHexEscape(m_text, static_cast<unsigned>(code));
            } else if (LogTextEscapesAsUnicode(code)) {
                AppendUnicodeEscape(m_text, static_cast<unsigned>(code));
            } else {
                m_text += c;
            }
        }
        m_text += L'"';
    });
}

std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            c &= 0xFFFF;
            const uint32_t next = i + 1 < text.size() ? static_cast<uint32_t>(text[i + 1]) & 0xFFFF : 0;
            if (IsHighSurrogate(c) && IsLowSurrogate(next)) {
                const uint32_t low = next;
                ++i;
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
                c = kReplacement;
            }
        } else if (c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}
