#pragma once
// The diagnostics log for support: one line per event, written from the user-interface thread
// and the workers alike. Writing never fails visibly: a log that cannot be written changes
// nothing else the program does. Lines hold no package contents and no record key.
#include <cstdint>
#include <string>

class LogLine;

class IDiagnosticsLog {
public:
    virtual ~IDiagnosticsLog() = default;
    // Writes one whole line; `line` holds no line end. Safe from any thread. An implementation
    // does not throw: a line it cannot take (no memory, no file) is lost.
    virtual void Write(const std::wstring& line) = 0;
    // Writes a built line. Never throws, so a log line in a worker or a destructor changes
    // nothing else: a line whose building ran out of memory is lost, and so is one whose
    // writing throws after all.
    void Write(const LogLine& line) noexcept;
};

// The log of a program that keeps none: every line is dropped.
IDiagnosticsLog& NoDiagnosticsLog();

// Builds one line: an event name, then key=value fields. Texts that come from the system or
// the unit are quoted, with quotes and backslashes escaped (\" and \\), control characters
// (line ends among them) as \xHH, and the C1 controls, the line and paragraph separators and
// the bidirectional overrides and isolates as \uXXXX, so that a line stays one line whatever
// they hold, a quoted text cannot forge a key=value field, and a viewer shows it in its order.
// Building never throws: when memory runs out, the line is lost (empty, Lost() true) and the
// log's Write(const LogLine&) drops it.
class LogLine {
public:
    explicit LogLine(const wchar_t* event) noexcept;

    LogLine& Number(const wchar_t* key, int64_t value) noexcept;
    LogLine& Letter(const wchar_t* key, wchar_t letter) noexcept;
    LogLine& Text(const wchar_t* key, const std::wstring& value) noexcept;
    // A bare word, such as yes, no or a name of our own.
    LogLine& Word(const wchar_t* key, const wchar_t* word) noexcept;

    const std::wstring& Str() const { return m_text; }
    operator const std::wstring&() const { return m_text; }
    bool Lost() const { return m_lost; }

private:
    template <typename Build>
    LogLine& Add(const Build& build) noexcept;
    void Key(const wchar_t* key);
    std::wstring m_text;
    bool m_lost = false;
};

// The code units a quoted text writes as \uXXXX: the C1 controls, the line and paragraph
// separators, and the bidirectional embeddings, overrides and isolates (a viewer would break the
// line there or show the text in another order).
bool LogTextEscapesAsUnicode(uint32_t codeUnit) noexcept;

// For tests: while on, building any LogLine (on any thread) fails as if memory had run out,
// and so does writing a line to a log file.
void SetLogLineOutOfMemoryForTests(bool on);
bool LogLineOutOfMemoryForTests();

// The system as the start-up code sees it, for the first line of a run.
struct SystemDescription {
    std::wstring windowsVersion;  // major.minor.build, and the service pack when there is one
    bool windows64 = false;       // a 64-bit Windows, whatever the program's own build
    bool program64 = false;
};

// UTF-8 of a line as the log file holds it; code units that are no character become U+FFFD.
std::string ToUtf8(const std::wstring& text);
