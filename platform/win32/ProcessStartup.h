#pragma once
// What the program sets for its whole process before anything else runs. Shared by the
// program's and the demo's entry, and called by the Windows tests, so the mode they check is
// the one the program runs with.
#include <windows.h>

#include <cstring>

// The loader's functions the start-up uses. SetDefaultDllDirectories, and the LOAD_LIBRARY_SEARCH_*
// flags, came with update KB2533623: a Windows 7 SP1 without it has neither, so the function is
// looked up at run time (imported, the loader would refuse to start the program at all) and a
// refused flag is met with a full path. The tests put their own functions in to take that road.
struct LoaderFunctions {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD directoryFlags);
    using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCWSTR path);
    using LoadLibraryExFunction = HMODULE(WINAPI*)(LPCWSTR fileName, HANDLE file, DWORD flags);
    using GetSystemDirectoryFunction = UINT(WINAPI*)(LPWSTR buffer, UINT size);

    SetDefaultDllDirectoriesFunction setDefaultDllDirectories = nullptr;  // null where the system lacks it
    SetDllDirectoryFunction setDllDirectory = nullptr;
    LoadLibraryExFunction loadLibraryEx = nullptr;
    GetSystemDirectoryFunction getSystemDirectory = nullptr;
};

// The system's own: SetDefaultDllDirectories looked up in kernel32, null where it is missing.
const LoaderFunctions& SystemLoaderFunctions();

// Windows DLLs come from the system folder only, so nothing placed beside the program in a
// downloads folder is loaded in their place; where SetDefaultDllDirectories is missing (or
// fails), the current folder at least leaves the search (SetDllDirectoryW with an empty text).
// A drive without media (an empty card-reader slot, the unit while it restarts) answers the
// drive scan with an error instead of a system box that would hold the scan until someone
// clicks it. Returns the error mode now in force.
UINT PrepareProcess();
UINT PrepareProcess(const LoaderFunctions& loader);

// Loads a DLL of the system folder by its name (cfgmgr32.dll): with LOAD_LIBRARY_SEARCH_SYSTEM32,
// or, where that flag is refused (ERROR_INVALID_PARAMETER, a Windows 7 without KB2533623), by
// its full path in the system folder. Null when it cannot be loaded.
HMODULE LoadSystemLibrary(const wchar_t* name);
HMODULE LoadSystemLibrary(const wchar_t* name, const LoaderFunctions& loader);

// The entry point `name` of a loaded DLL as a function pointer of its own type; null when the
// module is null or lacks it.
template <typename Function>
Function ResolveFunction(HMODULE module, const char* name)
{
    const FARPROC address = module != nullptr ? GetProcAddress(module, name) : nullptr;
    Function function = nullptr;
    static_assert(sizeof(function) == sizeof(address), "function pointers differ in size");
    std::memcpy(&function, &address, sizeof(function));
    return function;
}

// The error-mode flags PrepareProcess adds to what the process inherited.
constexpr UINT kProgramErrorMode = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
