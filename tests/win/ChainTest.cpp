// Proves the chain: a Windows test program built here, run under Wine by CTest,
// answered by real Win32 services.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

TEST(WindowsChain, ModulePathAndDrivesAnswer)
{
    wchar_t path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::wstring own(path, length);
    EXPECT_NE(own.find(L"qvr_wintests.exe"), std::wstring::npos);
    DWORD mask = GetLogicalDrives();
    EXPECT_NE(mask & (1u << ('C' - 'A')), 0u) << "drive C: is always present";
    EXPECT_EQ(GetDriveTypeW(L"C:\\"), static_cast<UINT>(DRIVE_FIXED));
}
