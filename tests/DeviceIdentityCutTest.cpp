// The identity cut and the volume name comparison on identifiers as Windows forms them and on
// malformed ones.
#include <gtest/gtest.h>

#include <string>

#include "device/IdentityCut.h"

namespace {

struct CutCase {
    const char* name;
    std::wstring source;
    IdentityLayout layout;
    bool markerFound;
    std::wstring modelCode;
    std::wstring versionText;
};

TEST(DeviceIdentityCut, CutsModelCodeAndVersionText)
{
    const IdentityLayout child = IdentityLayout::Child;
    const IdentityLayout grand = IdentityLayout::Grandchild;
    const std::wstring volumePrefix = L"\\\\?\\STORAGE#Volume#_??_USBSTOR#Disk&Ven_QVR&";
    const std::wstring classes = L"#0123456789&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
    const CutCase cases[] = {
        {"target in a volume path", volumePrefix + L"Prod_QVR-482TN&Rev_0105" + classes, child, true, L"3", L"0105"},
        {"sibling in a volume path", volumePrefix + L"Prod_QVR-482+&Rev_0105" + classes, child, true, L"2", L"0105"},
        {"product that only begins like the target", volumePrefix + L"Prod_QVR-482TNX&Rev_0105" + classes, child, true,
         L"1", L"0105"},
        {"other product", volumePrefix + L"Prod_Flash_Disk&Rev_8.07" + classes, child, true, L"1", L"8.07"},
        {"target in an instance id", L"USBSTOR\\DISK&VEN_QVR&PROD_QVR-482TN&REV_0105\\0123456789&0", grand, true, L"3",
         L"0105\\0123456789"},
        {"sibling in an instance id", L"USBSTOR\\DISK&VEN_QVR&PROD_QVR-482+&REV_0105\\01&0", grand, true, L"2",
         L"0105\\01"},
        {"marker case decides the layout", L"USBSTOR\\DISK&VEN_QVR&PROD_QVR-482TN&REV_0105\\01&0", child, false, L"1",
         L""},
        {"no field after the product", L"x&Prod_QVR-482TN", child, true, L"3", L""},
        {"only separators after the product", L"x&Prod_QVR-482TN&&&", child, true, L"3", L""},
        {"consecutive separators skipped", L"x&Prod_QVR-482TN&&&Rev_0105#s", child, true, L"3", L"0105"},
        {"revision without underscore", L"x&Prod_QVR-482TN&Rev0105#s&0", child, true, L"3", L""},
        {"revision name only", L"x&Prod_QVR-482TN&Rev_#s&0", child, true, L"3", L""},
        {"version ends at the next underscore", L"x&Prod_QVR-482TN&Rev_01_05#s", child, true, L"3", L"01"},
        {"leading underscore is skipped, so the version is the name", L"x&Prod_QVR-482TN&_0105", child, true, L"3", L""},
        {"revision field of serial separators only", L"x&Prod_QVR-482TN&###", child, true, L"3", L""},
        {"revision field starting with a serial separator", L"x&Prod_QVR-482TN&#Rev_0105", child, true, L"3", L"0105"},
        {"long version cut to 16 units", L"x&Prod_QVR-482TN&Rev_0123456789ABCDEFGHIJ#s", child, true, L"3",
         L"0123456789ABCDEF"},
        {"version of exactly 16 units", L"x&Prod_QVR-482TN&Rev_0123456789ABCDEF", child, true, L"3",
         L"0123456789ABCDEF"},
        {"first marker counts", L"Prod_A&Rev_1&Prod_QVR-482TN&Rev_2", child, true, L"1", L"1"},
        {"marker at the end", L"abc&Prod_", child, true, L"1", L""},
        {"no marker", L"USB\\VID_5E3C&PID_0482\\0123", child, false, L"1", L""},
        {"empty text", L"", grand, false, L"1", L""},
    };
    for (const CutCase& c : cases) {
        std::wstring modelCode = L"stale";
        std::wstring versionText = L"stale";
        EXPECT_EQ(CutIdentity(c.source, c.layout, modelCode, versionText), c.markerFound) << c.name;
        EXPECT_EQ(modelCode, c.modelCode) << c.name;
        EXPECT_EQ(versionText, c.versionText) << c.name;
    }
}

TEST(DeviceIdentityCut, SplitsLikeATokenizerWithOwnPosition)
{
    const std::wstring text = L"&&a&&bc&";
    size_t position = 0;
    std::wstring_view piece;
    ASSERT_TRUE(NextPiece(text, position, L'&', piece));
    EXPECT_EQ(piece, L"a");
    ASSERT_TRUE(NextPiece(text, position, L'&', piece));
    EXPECT_EQ(piece, L"bc");
    EXPECT_FALSE(NextPiece(text, position, L'&', piece));
    EXPECT_FALSE(NextPiece(text, position, L'&', piece));
    EXPECT_LE(position, text.size());
}

TEST(DeviceIdentityCut, ComparesVolumeNamesOverTheDrivesLength)
{
    const std::wstring drive = L"\\\\?\\Volume{5e3c0482-7a10-11ef-9c2d-00000000001a}\\";
    struct Case {
        const char* name;
        std::wstring device;
        bool match;
    } const cases[] = {
        {"same name", drive, true},
        {"other letter case", L"\\\\?\\VOLUME{5E3C0482-7A10-11EF-9C2D-00000000001A}\\", true},
        {"longer device name with the drive's name as prefix", drive + L"extra", true},
        {"device name without the last backslash", drive.substr(0, drive.size() - 1), false},
        {"empty device name", L"", false},
        {"one unit differs", L"\\\\?\\Volume{5e3c0482-7a10-11ef-9c2d-00000000001b}\\", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VolumeNamesMatch(drive, c.device), c.match) << c.name;
    }
    // A shorter device name whose memory happens to go on like the drive's name still differs.
    const std::wstring_view truncated(drive.data(), drive.size() - 3);
    EXPECT_FALSE(VolumeNamesMatch(drive, truncated));
}

}  // namespace
