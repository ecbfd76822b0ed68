// The start-up on a Windows 7 SP1 without KB2533623, through the loader seam: no
// SetDefaultDllDirectories (the current folder leaves the search instead), and a
// LOAD_LIBRARY_SEARCH_SYSTEM32 that is refused, which still finds cfgmgr32 in the system folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/ProcessStartup.h"

namespace {

// The loader functions are plain function pointers without a context argument, so what they record
// has to live in globals. Each test clears the list it reads before it starts.
std::vector<std::wstring> g_dllDirectories;
std::vector<std::pair<std::wstring, DWORD>> g_loads;
// The error RefuseSearchFlags reports. ERROR_INVALID_PARAMETER is how Windows answers flags it
// does not know; a test that sets another value puts this one back.
DWORD g_refusalError = ERROR_INVALID_PARAMETER;

BOOL WINAPI RecordSetDllDirectory(LPCWSTR path)
{
    // Null and "" are opposite requests: "" takes the current folder out of the DLL search, null
    // restores the default order. They are recorded differently so a test can tell them apart.
    g_dllDirectories.push_back(path != nullptr ? path : L"<null>");
    return SetDllDirectoryW(path);
}

BOOL WINAPI FailSetDefaultDllDirectories(DWORD)
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// LoadLibraryExW as a Windows 7 without the update has it: the search flags are unknown.
HMODULE WINAPI RefuseSearchFlags(LPCWSTR name, HANDLE file, DWORD flags)
{
    // Recorded before the refusal, so that refused attempts count as well.
    g_loads.emplace_back(name, flags);
    constexpr DWORD kSearchFlags = 0x1F00;  // LOAD_LIBRARY_SEARCH_*: from LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR to _DEFAULT_DIRS
    // The mask covers the bits 0x100 to 0x1000. LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800) is refused,
    // while LOAD_WITH_ALTERED_SEARCH_PATH (0x8) goes through to the real function.
    if ((flags & kSearchFlags) != 0) {
        SetLastError(g_refusalError);
        return nullptr;
    }
    return LoadLibraryExW(name, file, flags);
}

std::wstring SystemFolder()
{
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system, length);
}

std::wstring FolderOf(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    const std::wstring file(path, length);
    return file.substr(0, file.find_last_of(L'\\'));
}

// Ordinal and without regard to case, as Windows file names compare; the system folder may be
// spelled "system32" in one answer and "System32" in the other.
bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

TEST(ProcessStartupLoader, IsLookedUpAtRunTime)
{
    const LoaderFunctions& system = SystemLoaderFunctions();
    // Wine, like a Windows 7 with KB2533623 and every later Windows, has it.
    EXPECT_NE(system.setDefaultDllDirectories, nullptr);
    EXPECT_NE(system.setDllDirectory, nullptr);
    EXPECT_NE(system.loadLibraryEx, nullptr);
    EXPECT_NE(system.getSystemDirectory, nullptr);
}

TEST(ProcessStartupLoader, WithoutSetDefaultDllDirectoriesTheCurrentFolderLeavesTheSearch)
{
    // Starting from 0 makes the result exactly the program's own flags. The error mode belongs to
    // the whole process, so the old one is put back at the end.
    const UINT inherited = SetErrorMode(0);
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "present but failing");
        LoaderFunctions windows7 = SystemLoaderFunctions();
        // A missing function and one that returns FALSE must lead to the same fallback.
        windows7.setDefaultDllDirectories = missing ? nullptr : &FailSetDefaultDllDirectories;
        windows7.setDllDirectory = &RecordSetDllDirectory;
        g_dllDirectories.clear();
        EXPECT_EQ(PrepareProcess(windows7), kProgramErrorMode);
        // Exactly one call, with the empty string; a null would show up as "<null>".
        EXPECT_EQ(g_dllDirectories, std::vector<std::wstring>{L""});
    }
    // With the function there, the DLL directory is left alone.
    LoaderFunctions updated = SystemLoaderFunctions();
    updated.setDllDirectory = &RecordSetDllDirectory;
    g_dllDirectories.clear();
    EXPECT_EQ(PrepareProcess(updated), kProgramErrorMode);
    EXPECT_TRUE(g_dllDirectories.empty());
    SetErrorMode(inherited);
}

TEST(ProcessStartupLoader, TheErrorModeAddsToTheOneInherited)
{
    // A parent that asked for no fault boxes keeps that wish; the program adds its own.
    const UINT inherited = SetErrorMode(SEM_NOGPFAULTERRORBOX);
    ASSERT_EQ(GetErrorMode(), UINT(SEM_NOGPFAULTERRORBOX));
    // The returned mode is the combined one, and the next line confirms that the process really
    // has it.
    EXPECT_EQ(PrepareProcess(), UINT(SEM_NOGPFAULTERRORBOX | kProgramErrorMode));
    EXPECT_EQ(GetErrorMode(), UINT(SEM_NOGPFAULTERRORBOX | kProgramErrorMode));
    SetErrorMode(inherited);
}

TEST(ProcessStartupLoader, ARefusedSearchFlagLoadsCfgmgr32ByItsFullPathInTheSystemFolder)
{
    LoaderFunctions windows7 = SystemLoaderFunctions();
    windows7.setDefaultDllDirectories = nullptr;
    windows7.loadLibraryEx = &RefuseSearchFlags;
    g_loads.clear();
    g_refusalError = ERROR_INVALID_PARAMETER;
    const HMODULE module = LoadSystemLibrary(L"cfgmgr32.dll", windows7);
    ASSERT_NE(module, nullptr);
    // The first attempt goes by bare name with the search flag and is refused; the second is the
    // full path without it.
    ASSERT_EQ(g_loads.size(), 2u);
    EXPECT_EQ(g_loads[0], (std::pair<std::wstring, DWORD>{L"cfgmgr32.dll", LOAD_LIBRARY_SEARCH_SYSTEM32}));
    EXPECT_TRUE(SamePath(g_loads[1].first, SystemFolder() + L"\\cfgmgr32.dll")) << g_loads[1].first.size();
    // With this flag the DLL's own dependencies are looked up from the DLL's folder, which Windows
    // defines for absolute paths only.
    EXPECT_EQ(g_loads[1].second, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_TRUE(SamePath(FolderOf(module), SystemFolder())) << "loaded from elsewhere than the system folder";
    // Finding an export shows that the module was loaded as code and not merely mapped as data.
    EXPECT_NE(GetProcAddress(module, "CM_Get_Child"), nullptr);
    FreeLibrary(module);
}

TEST(ProcessStartupLoader, OtherLoadFailuresAreNotRetried)
{
    LoaderFunctions loader = SystemLoaderFunctions();
    loader.loadLibraryEx = &RefuseSearchFlags;
    g_loads.clear();
    // Any flag is refused as before, but now with "module not found". That does not mean the flag
    // is unknown, so there must be one attempt and no second by full path.
    g_refusalError = ERROR_MOD_NOT_FOUND;
    EXPECT_EQ(LoadSystemLibrary(L"cfgmgr32.dll", loader), nullptr);
    EXPECT_EQ(g_loads.size(), 1u);
    // Put back because the value is shared with the other tests.
    g_refusalError = ERROR_INVALID_PARAMETER;
}

TEST(ProcessStartupLoader, TheSystemLoaderFindsCfgmgr32InTheSystemFolder)
{
    const HMODULE module = LoadSystemLibrary(L"cfgmgr32.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(SamePath(FolderOf(module), SystemFolder()));
    FreeLibrary(module);
}

}  // namespace
