#include "platform/win32/ProcessStartup.h"

#include <cstring>
#include <cwchar>

namespace {

LoaderFunctions::SetDefaultDllDirectoriesFunction LookUpSetDefaultDllDirectories()
{
    // kernel32 is in every process; asking for it by name loads nothing.
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const FARPROC address = kernel32 != nullptr ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr;
    LoaderFunctions::SetDefaultDllDirectoriesFunction function = nullptr;
    static_assert(sizeof(function) == sizeof(address), "function pointers differ in size");
    std::memcpy(&function, &address, sizeof(function));
    return function;
}

}  // namespace

const LoaderFunctions& SystemLoaderFunctions()
{
    static const LoaderFunctions functions = [] {
        LoaderFunctions system;
        system.setDefaultDllDirectories = LookUpSetDefaultDllDirectories();
        system.setDllDirectory = &SetDllDirectoryW;
        system.loadLibraryEx = &LoadLibraryExW;
        system.getSystemDirectory = &GetSystemDirectoryW;
        return system;
    }();
    return functions;
}

UINT PrepareProcess()
{
    return PrepareProcess(SystemLoaderFunctions());
}

UINT PrepareProcess(const LoaderFunctions& loader)
{
    if (loader.setDefaultDllDirectories == nullptr ||
        !loader.setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        // The search keeps the program's folder and the system's, but no longer the current one.
        loader.setDllDirectory(L"");
    }
    // Added to the inherited mode: a parent's wish for no fault boxes stays.
    SetErrorMode(GetErrorMode() | kProgramErrorMode);
    return GetErrorMode();
}

HMODULE LoadSystemLibrary(const wchar_t* name)
{
    return LoadSystemLibrary(name, SystemLoaderFunctions());
}

HMODULE LoadSystemLibrary(const wchar_t* name, const LoaderFunctions& loader)
{
    const HMODULE module = loader.loadLibraryEx(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) {
        return module;
    }
    // The flag is unknown here: the full path names the file, and its own imports are looked
    // for in its folder first.
    wchar_t path[MAX_PATH] = {};
    const size_t nameLength = std::wcslen(name);
    const UINT folderLength = loader.getSystemDirectory(path, MAX_PATH);
    if (folderLength == 0 || folderLength + 1 + nameLength >= MAX_PATH) {
        return nullptr;
    }
    size_t at = folderLength;
    if (path[at - 1] != L'\\') {
        path[at++] = L'\\';
    }
    std::wmemcpy(path + at, name, nameLength + 1);
    return loader.loadLibraryEx(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
