// Which names from a package may become files on the unit.
#include "package/FileNameRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PackageFileNameTest, PlainNames)
{
    const std::pair<std::wstring, bool> cases[] = {
        {L"QVR482TN.XFW", true},
        {L"JIS01.DAT", true},
        {L"a..b", true},
        {L"name with space.txt", true},
        {L"\x30c7\x30fc\x30bf.DAT", true},
        {L"CONFIG.SYS", true},
        {L"COM0", true},
        {L"COM10", true},
        {L"", false},
        {L".", false},
        {L"..", false},
        {L"..\\evil.exe", false},
        {L"sub/file", false},
        {L"sub\\file", false},
        {L"C:file", false},
        {L"a<b", false},
        {L"a>b", false},
        {L"a\"b", false},
        {L"a|b", false},
        {L"a?b", false},
        {L"a*b", false},
        {L"tab\tname", false},
        {std::wstring(L"nul\0byte", 8), false},
        {L"trailing.", false},
        {L"trailing ", false},
        {L"CON", false},
        {L"con", false},
        {L"Nul.txt", false},
        {L"AUX .dat", false},
        {L"prn.tar.gz", false},
        {L"COM1", false},
        {L"lpt9.bin", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(IsPlainDeviceFileName(name), expected) << std::string(name.begin(), name.end());
    }
}

TEST(PackageFileNameTest, NamesMustFitTheUnitsPathBuffer)
{
    // "X:\" + name + terminator in 256 units; the data folder takes 9 more.
    EXPECT_TRUE(FirmwareNameFitsUnitPath(std::wstring(252, L'a')));
    EXPECT_FALSE(FirmwareNameFitsUnitPath(std::wstring(253, L'a')));
    EXPECT_TRUE(DataFileNameFitsUnitPath(std::wstring(243, L'a')));
    EXPECT_FALSE(DataFileNameFitsUnitPath(std::wstring(244, L'a')));
}

}  // namespace
