#pragma once
// The diagnostics log for support: one line per event, written from the user-interface thread
// and the workers alike. Writing never fails visibly: a log that cannot be written changes
// nothing else the program does. Lines hold no package contents and no record key.
#include <cstdint>
#include <string>

class IDiagnosticsLog {
public:
    virtual ~IDiagnosticsLog() = default;
    // Writes one whole line; `line` holds no line end. Safe from any thread.
    virtual void Write(const std::wstring& line) = 0;
};

// The log of a program that keeps none: every line is dropped.
IDiagnosticsLog& NoDiagnosticsLog();

// Builds one line: an event name, then key=value fields. Texts that come from the system or
// the unit are quoted, with quotes and control characters (line ends among them) escaped, so
// that a line stays one line whatever they hold.
class LogLine {
public:
    explicit LogLine(const wchar_t* event) : m_text(event) {}

    LogLine& Number(const wchar_t* key, int64_t value);
    LogLine& Letter(const wchar_t* key, wchar_t letter);
    LogLine& Text(const wchar_t* key, const std::wstring& value);
    // A bare word, such as yes, no or a name of our own.
    LogLine& Word(const wchar_t* key, const wchar_t* word);

    const std::wstring& Str() const { return m_text; }
    operator const std::wstring&() const { return m_text; }

private:
    void Key(const wchar_t* key);
    std::wstring m_text;
};

// The system as the start-up code sees it, for the first line of a run.
struct SystemDescription {
    std::wstring windowsVersion;  // major.minor.build, and the service pack when there is one
    bool windows64 = false;       // a 64-bit Windows, whatever the program's own build
    bool program64 = false;
};

// UTF-8 of a line as the log file holds it; code units that are no character become U+FFFD.
std::string ToUtf8(const std::wstring& text);
