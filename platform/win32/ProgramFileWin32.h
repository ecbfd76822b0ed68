#pragma once
// The running program's own file, opened once at start-up and held until the program ends. It is
// opened for reading with read sharing only: while the program runs, no one can write to the
// file, rename it, delete it or put another file in its place, so the package records and the
// signature check read the same bytes. Everything reads through this handle, never by name.
#include <windows.h>

#include <cstdint>
#include <string>

// Full path of the running program's own file (GetModuleFileNameW, past MAX_PATH); empty when
// Windows cannot tell.
std::wstring RunningProgramPath();

// The same through `moduleFileName`, which answers as GetModuleFileNameW does for the program
// itself: a path that does not fit, the buffer's size with the path cut to fit and terminated.
using ModuleFileNameFunction = DWORD(WINAPI*)(HMODULE, LPWSTR, DWORD);
std::wstring RunningProgramPath(ModuleFileNameFunction moduleFileName);

class ProgramFileWin32 {
public:
    // Opens the file at `path` (the running program's own file, or a copy in the tests).
    explicit ProgramFileWin32(std::wstring path);
    ~ProgramFileWin32();
    ProgramFileWin32(const ProgramFileWin32&) = delete;
    ProgramFileWin32& operator=(const ProgramFileWin32&) = delete;

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    const std::wstring& Path() const { return m_path; }
    // The held handle; INVALID_HANDLE_VALUE when the file could not be opened.
    HANDLE Handle() const { return m_handle; }
    // The Windows error of the open; 0 when it is open.
    DWORD OpenError() const { return m_openError; }
    // The file's size through the handle; false when it is not open or cannot be asked.
    bool Size(uint64_t& size) const;

private:
    std::wstring m_path;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    DWORD m_openError = 0;
};
