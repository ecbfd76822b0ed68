#include "platform/win32/ProgramFileWin32.h"

#include <utility>
#include <vector>

std::wstring RunningProgramPath()
{
    return RunningProgramPath(&GetModuleFileNameW);
}

std::wstring RunningProgramPath(ModuleFileNameFunction moduleFileName)
{
    // Grows past MAX_PATH so a long installation path never names a cut-off file.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = moduleFileName(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0) {
            return std::wstring();
        }
        if (length < buffer.size()) {
            return std::wstring(buffer.data(), length);
        }
        if (buffer.size() >= 32768) {
            return std::wstring();
        }
        buffer.resize(buffer.size() * 2);
    }
}

ProgramFileWin32::ProgramFileWin32(std::wstring path) : m_path(std::move(path))
{
    if (m_path.empty()) {
        m_openError = ERROR_FILE_NOT_FOUND;
        return;
    }
    // Read sharing only: a writer, a rename and a delete (which all need the others' sharing)
    // are refused while the handle is open. Another reader, such as Windows' own signature
    // check or a second copy of the program, is not.
    m_handle = CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE) {
        m_openError = GetLastError();
    }
}

ProgramFileWin32::~ProgramFileWin32()
{
    if (m_handle != INVALID_HANDLE_VALUE) {
        CloseHandle(m_handle);
    }
}

bool ProgramFileWin32::Size(uint64_t& size) const
{
    LARGE_INTEGER value{};
    if (m_handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(m_handle, &value) || value.QuadPart < 0) {
        return false;
    }
    size = uint64_t(value.QuadPart);
    return true;
}
