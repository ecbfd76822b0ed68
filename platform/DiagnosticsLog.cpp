#include "platform/DiagnosticsLog.h"

namespace {

class NullDiagnosticsLog final : public IDiagnosticsLog {
public:
    void Write(const std::wstring&) override {}
};

void AppendHexEscape(std::wstring& out, unsigned value)
{
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    out += L"\\x";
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

IDiagnosticsLog& NoDiagnosticsLog()
{
    static NullDiagnosticsLog log;
    return log;
}

void LogLine::Key(const wchar_t* key)
{
    m_text += L' ';
    m_text += key;
    m_text += L'=';
}

LogLine& LogLine::Number(const wchar_t* key, int64_t value)
{
    Key(key);
    m_text += std::to_wstring(value);
    return *this;
}

LogLine& LogLine::Letter(const wchar_t* key, wchar_t letter)
{
    Key(key);
    if (letter >= L'A' && letter <= L'Z') {
        m_text += letter;
    } else {
        m_text += L"none";
    }
    return *this;
}

LogLine& LogLine::Word(const wchar_t* key, const wchar_t* word)
{
    Key(key);
    m_text += word;
    return *this;
}

LogLine& LogLine::Text(const wchar_t* key, const std::wstring& value)
{
    Key(key);
    m_text += L'"';
    for (const wchar_t c : value) {
        if (c == L'"') {
            m_text += L"\\\"";
        } else if (static_cast<uint32_t>(c) < 0x20 || c == 0x7F) {
            AppendHexEscape(m_text, static_cast<unsigned>(c));
        } else {
            m_text += c;
        }
    }
    m_text += L'"';
    return *this;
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
