// The device services on what Windows (here Wine) really answers: drive types, DOS device names,
// volume names, the logical drive mask and the present USB devices. No unit is attached here, so
// the locator and the eject see an empty USB device list.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "device/DeviceEject.h"
#include "device/DeviceLocator.h"
#include "device/DriveScan.h"
#include "platform/win32/DeviceServicesWin32.h"

namespace {

bool IsVolumeName(const std::wstring& name)
{
    // The prefix takes 11 characters, a GUID without its braces 36 and the closing brace with its
    // backslash 2, which makes 49. The size is tested first because compare throws when its start
    // position lies past the end of a shorter name. The GUID's own digits are not checked.
    return name.size() == 49 && name.compare(0, 11, L"\\\\?\\Volume{") == 0 && name.compare(47, 2, L"}\\") == 0;
}

// The first letter of the mask whose drive type is `type`, or 0.
wchar_t FirstDriveOfType(DeviceServicesWin32& services, unsigned type)
{
    const uint32_t mask = services.LogicalDriveMask();
    for (int bit = 0; bit < 26; ++bit) {
        const wchar_t letter = static_cast<wchar_t>(L'A' + bit);
        // Bit 0 stands for A:, so bit 2 asks for the type of "C:\". The mask is tested first, so a
        // letter without a drive is never queried, and the lowest matching letter wins.
        if ((mask & (1u << bit)) != 0 && services.DriveType(std::wstring{letter, L':', L'\\'}) == type) {
            return letter;
        }
    }
    return 0;
}

// Searches from Z: downwards for a letter the mask leaves free: with only C: and Z: in use
// (0x2000004) the answer is Y. Returns 0 when all 26 letters are taken, so a caller has to rule
// that out before building a path from it.
wchar_t AbsentLetter(uint32_t mask)
{
    for (int bit = 25; bit >= 0; --bit) {
        if ((mask & (1u << bit)) == 0) {
            return static_cast<wchar_t>(L'A' + bit);
        }
    }
    return 0;
}

TEST(DeviceWin32, DriveQueriesAnswerLikeTheSystem)
{
    DeviceServicesWin32 services;
    const uint32_t mask = services.LogicalDriveMask();
    EXPECT_EQ(mask, GetLogicalDrives());
    // The queries below all need a C: drive, so the test stops here without one.
    ASSERT_NE(mask & (1u << (L'C' - L'A')), 0u);

    EXPECT_EQ(services.DriveType(L"C:\\"), static_cast<unsigned>(DRIVE_FIXED));
    EXPECT_TRUE(services.HasDosDeviceName(L"C:"));
    std::wstring volume;
    ASSERT_TRUE(services.VolumeNameForMountPoint(L"C:\\", volume));
    EXPECT_TRUE(IsVolumeName(volume)) << std::string(volume.begin(), volume.end());

    const wchar_t absent = AbsentLetter(mask);
    ASSERT_NE(absent, 0);
    EXPECT_EQ(services.DriveType(std::wstring{absent, L':', L'\\'}), static_cast<unsigned>(DRIVE_NO_ROOT_DIR));
    EXPECT_FALSE(services.HasDosDeviceName(std::wstring{absent, L':'}));
    // Only the refusal is checked; what the call leaves in the string is not part of this test.
    std::wstring none = L"unchanged";
    EXPECT_FALSE(services.VolumeNameForMountPoint(std::wstring{absent, L':', L'\\'}, none));
}

TEST(DeviceWin32, UsbDeviceListOpensEmptyAndIsReleased)
{
    DeviceServicesWin32 services;
    for (int round = 0; round < 3; ++round) {
        // The list is destroyed at the end of each round, so the second and third opens come after
        // a release.
        std::unique_ptr<IUsbDeviceList> list = services.OpenPresentUsbDevices();
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(list->HasInterface(0)) << "no USB device is attached to this system";
        DeviceNode node = 0;
        EXPECT_FALSE(list->DeviceAt(0, node));
        std::wstring hardwareId;
        EXPECT_FALSE(list->FirstHardwareIdUpper(0, hardwareId));
    }
}

TEST(DeviceWin32, FixedDriveFailsTheGate)
{
    DeviceServicesWin32 services;
    // Both texts start non-empty, so finding them empty afterwards proves that the failed search
    // cleared them.
    std::wstring modelCode = L"x";
    std::wstring versionText = L"x";
    EXPECT_EQ(FindDeviceOnDrive(services, L'C', modelCode, versionText), kDriveNotUsable);
    EXPECT_TRUE(modelCode.empty());
    EXPECT_TRUE(versionText.empty());
    // -1 is the answer for a drive that fails the gate. A removable drive that passes it but has
    // no matching device gives 1, as the next test expects.
    EXPECT_EQ(EjectDevice(services, L'C'), -1);
    const wchar_t absent = AbsentLetter(services.LogicalDriveMask());
    EXPECT_EQ(FindDeviceOnDrive(services, absent, modelCode, versionText), kDriveNotUsable);
    EXPECT_EQ(EjectDevice(services, absent), -1);
}

TEST(DeviceWin32, RemovableDriveWithoutUnit)
{
    DeviceServicesWin32 services;
    const wchar_t removable = FirstDriveOfType(services, DRIVE_REMOVABLE);
    if (removable == 0) {
        GTEST_SKIP() << "no removable drive in this Wine prefix: link a folder as e: in dosdevices and set "
                        "HKLM\\Software\\Wine\\Drives e: to \"floppy\"";
    }
    EXPECT_TRUE(services.HasDosDeviceName(std::wstring{removable, L':'}));
    std::wstring volume;
    ASSERT_TRUE(services.VolumeNameForMountPoint(std::wstring{removable, L':', L'\\'}, volume));
    EXPECT_TRUE(IsVolumeName(volume));

    std::wstring modelCode;
    std::wstring versionText;
    // The drive passes the gate this time, so the search gets as far as the devices and reports a
    // different result than for C:.
    EXPECT_EQ(FindDeviceOnDrive(services, removable, modelCode, versionText), kDeviceNotOnDrive);
    EXPECT_EQ(EjectDevice(services, removable), 1) << "no device of the unit's identity accepts";
    EXPECT_EQ(ScanDrivesForDevice(services, true).outcome, ScanOutcome::NotFound);
}

TEST(DeviceWin32, ConfigurationManagerComesFromTheSystemFolder)
{
    // The Configuration Manager is not imported: its first use loads it, from the system folder.
    DeviceServicesWin32 services;
    DeviceNode child = 0;
    // The result does not matter here: the call is made only because it needs the Configuration
    // Manager loaded.
    static_cast<void>(services.FirstChild(0, child));
    // GetModuleHandleW finds only modules already in the process and loads nothing itself, so the
    // check cannot bring about what it tests.
    const HMODULE module = GetModuleHandleW(L"cfgmgr32.dll");
    ASSERT_NE(module, nullptr);
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u);
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    std::wstring folder(path);
    folder = folder.substr(0, folder.find_last_of(L'\\'));
    // Windows paths ignore case, and the two calls may spell the folder differently, so the
    // comparison does too.
    EXPECT_EQ(CompareStringOrdinal(folder.c_str(), -1, system, -1, TRUE), CSTR_EQUAL)
        << "loaded from elsewhere than the system folder";
}

}  // namespace
