// The emulated unit seen through the program's own locator, eject and drive scan: it must be
// recognised exactly as a real unit is, and change the way a real one does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/EmulatedUnit.h"
#include "demo/EmulatedVolume.h"
#include "device/DeviceEject.h"
#include "device/DeviceLocator.h"
#include "device/DriveScan.h"

namespace {

// The machine around the unit: one fixed disk C:.
class FixedDiskOnly final : public IDeviceServices {
public:
    uint32_t LogicalDriveMask() override { return 1u << 2; }
    unsigned DriveType(const std::wstring& root) override { return root.rfind(L"C:", 0) == 0 ? 3 : 1; }
    bool HasDosDeviceName(const std::wstring& name) override { return name == L"C:"; }
    bool VolumeNameForMountPoint(const std::wstring& mountPoint, std::wstring& volumeName) override
    {
        if (mountPoint != L"C:\\") {
            return false;
        }
        volumeName = L"\\\\?\\Volume{00000000-0000-0000-0000-00000000000c}\\";
        return true;
    }
    std::unique_ptr<IUsbDeviceList> OpenPresentUsbDevices() override { return nullptr; }
    bool FirstChild(DeviceNode, DeviceNode&) override { return false; }
    bool InstanceId(DeviceNode, std::wstring&) override { return false; }
    bool VolumeInterfaces(const std::wstring&, bool, std::vector<std::wstring>&, uint32_t&) override { return false; }
    bool RemovalRelations(const std::wstring&, std::vector<std::wstring>&) override { return false; }
    bool RequestEject(DeviceNode, EjectVeto&) override { return false; }
};

// Files by path, as the unit's folder and whatever the wrapper passes on see them; the unit's
// installer reads them too.
class FileSet final : public IVolumeServices, public IUnitStorage {
public:
    std::set<std::wstring> files;
    std::set<std::wstring> folders;
    std::map<std::wstring, std::string> contents;  // a file of `files` missing here holds the text bytes
    std::wstring lastPath;
    uint64_t freeBytes = 1u << 20;
    int writes = 0;  // copies, removals, new folders, flushes and shell removals that reached the files
    int readBacks = 0;
    std::function<void()> reached;  // called by every operation as it reaches the files

    void Reached() const
    {
        if (reached) {
            reached();
        }
    }

    bool QueryTotalFreeBytes(const std::wstring& directory, uint64_t& total) override
    {
        Reached();
        lastPath = directory;
        total = freeBytes;
        return true;
    }
    bool ReadAttributes(const std::wstring& path, FileAttributeData& data) override
    {
        Reached();
        lastPath = path;
        data.isDirectory = folders.count(path) != 0;
        return data.isDirectory || files.count(path) != 0;
    }
    bool CopyFileTo(const std::wstring&, const std::wstring& destination, bool) override
    {
        Reached();
        lastPath = destination;
        ++writes;
        return true;
    }
    CopyVerification VerifyCopy(const std::wstring&, const std::wstring& destination) override
    {
        Reached();
        lastPath = destination;
        ++readBacks;
        return CopyVerification();
    }
    bool RemoveFile(const std::wstring& path) override
    {
        Reached();
        lastPath = path;
        ++writes;
        return true;
    }
    bool TruncateFile(const std::wstring& path) override
    {
        Reached();
        lastPath = path;
        ++writes;
        return true;
    }
    bool MakeDirectory(const std::wstring& path) override
    {
        Reached();
        lastPath = path;
        ++writes;
        return true;
    }
    bool RenameObject(const std::wstring&, const std::wstring& to) override
    {
        Reached();
        lastPath = to;
        ++writes;
        return true;
    }
    bool FlushToDevice(const std::wstring& path) override
    {
        Reached();
        lastPath = path;
        ++writes;
        return files.count(path) != 0;
    }
    int ShellDelete(WindowHandle, const std::wstring& sourceList) override
    {
        Reached();
        lastPath = sourceList;
        ++writes;
        return 0;
    }
    uint32_t LastErrorCode() const override { return 0; }

    bool ReadWholeFile(const std::wstring& path, std::string& bytes) override
    {
        if (files.count(path) == 0) {
            return false;
        }
        const auto found = contents.find(path);
        bytes = found != contents.end() ? found->second : "bytes";
        return true;
    }
    bool ListFiles(const std::wstring& path, std::vector<std::wstring>& names) override
    {
        if (folders.count(path) == 0) {
            return false;
        }
        names.clear();
        const std::wstring prefix = path + L"\\";
        for (const std::wstring& file : files) {
            if (file.compare(0, prefix.size(), prefix) == 0 && file.find(L'\\', prefix.size()) == std::wstring::npos) {
                names.push_back(file.substr(prefix.size()));
            }
        }
        // Not in order: the unit sorts what its listing gives.
        std::reverse(names.begin(), names.end());
        return true;
    }
};

// The shell's source list of one path: the path and two closing NULs.
std::wstring ShellList(const std::wstring& path)
{
    return path + std::wstring(2, L'\0');
}

class EmulatedUnitTest : public ::testing::Test {
protected:
    EmulatedUnitSetup Setup(int version = 104)
    {
        EmulatedUnitSetup setup;
        setup.unitLetter = L'E';
        setup.otherLetter = L'F';
        setup.unitFolder = L"D:\\demo\\unit";
        setup.otherFolder = L"D:\\demo\\other";
        setup.version = version;
        setup.packageVersion = 105;
        return setup;
    }

    int Locate(EmulatedUnit& unit, wchar_t drive, std::wstring& model, std::wstring& version)
    {
        return FindDeviceOnDrive(unit, drive, model, version);
    }

    FixedDiskOnly machine_;
    FileSet files_;
};

TEST_F(EmulatedUnitTest, LocatorReadsTheUnitAsItIsSetUp)
{
    struct Case {
        const char* name;
        int version;
        bool sibling;
        bool plugged;
        wchar_t drive;
        int result;
        const wchar_t* model;
        const wchar_t* versionText;
    };
    const Case cases[] = {
        {"target model on its drive", 104, false, true, L'E', 1, L"3", L"0104"},
        {"sibling model", 104, true, true, L'E', 1, L"2", L"0104"},
        {"version after the update", 105, false, true, L'E', 1, L"3", L"0105"},
        {"unplugged: the letter is gone", 104, false, false, L'E', -1, L"", L""},
        {"the fixed disk is never examined", 104, false, true, L'C', -1, L"", L""},
        {"a letter nobody uses", 104, false, true, L'G', -1, L"", L""},
    };
    for (const Case& c : cases) {
        EmulatedUnitSetup setup = Setup(c.version);
        setup.plugged = c.plugged;
        EmulatedUnit unit(machine_, files_, setup);
        unit.SetSibling(c.sibling);
        std::wstring model;
        std::wstring version;
        EXPECT_EQ(Locate(unit, c.drive, model, version), c.result) << c.name;
        EXPECT_EQ(model, c.model) << c.name;
        EXPECT_EQ(version, c.versionText) << c.name;
    }
}

TEST_F(EmulatedUnitTest, DriveScanFollowsPlugsAndAnotherProduct)
{
    EmulatedUnit unit(machine_, files_, Setup());
    EXPECT_EQ(unit.LogicalDriveMask(), (1u << 2) | (1u << 4));
    DriveScanResult scan = ScanDrivesForDevice(unit, true);
    EXPECT_EQ(scan.outcome, ScanOutcome::Found);
    EXPECT_EQ(scan.drive, L'E');

    // Another product of the maker is met before the unit, on any removable drive.
    EXPECT_EQ(unit.AttachOtherProduct(true).unitMask, 1u << 5);
    EXPECT_EQ(ScanDrivesForDevice(unit, true).outcome, ScanOutcome::AnotherProduct);
    EXPECT_EQ(ScanDrivesForDevice(unit, false).outcome, ScanOutcome::NotFound);
    const VolumeChange removal = unit.Unplug();
    EXPECT_FALSE(removal.arrival);
    EXPECT_EQ(removal.unitMask, 1u << 4);
    EXPECT_EQ(ScanDrivesForDevice(unit, true).outcome, ScanOutcome::AnotherProduct) << "the other product's own drive";
    unit.AttachOtherProduct(false);
    EXPECT_EQ(ScanDrivesForDevice(unit, true).outcome, ScanOutcome::NotFound);
    EXPECT_EQ(unit.LogicalDriveMask(), 1u << 2);

    const VolumeChange arrival = unit.Plug();
    EXPECT_TRUE(arrival.arrival);
    EXPECT_EQ(arrival.unitMask, 1u << 4);
    EXPECT_EQ(unit.Plug().unitMask, 0u) << "plugging a plugged unit changes nothing";
    EXPECT_EQ(ScanDrivesForDevice(unit, true).outcome, ScanOutcome::Found);
}

TEST_F(EmulatedUnitTest, EjectIsRefusedWhileAWindowIsOpenAndTakesTheUnitAway)
{
    EmulatedUnit unit(machine_, files_, Setup());
    std::vector<VolumeChange> announced;
    unit.SetEjectListener([&](const VolumeChange& change) { announced.push_back(change); });

    unit.SetOpenWindow(true);
    EXPECT_EQ(EjectDevice(unit, L'E'), 1);
    EXPECT_TRUE(unit.State().plugged);
    EXPECT_TRUE(announced.empty());

    unit.SetOpenWindow(false);
    EXPECT_EQ(EjectDevice(unit, L'E'), 0);
    const EmulatedUnitState state = unit.State();
    EXPECT_FALSE(state.plugged);
    EXPECT_TRUE(state.ejected);
    EXPECT_EQ(state.ejectRequests, 2);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_FALSE(announced[0].arrival);
    EXPECT_EQ(announced[0].unitMask, 1u << 4);
    EXPECT_EQ(EjectDevice(unit, L'E'), -1) << "the drive letter is gone after the eject";
}

TEST_F(EmulatedUnitTest, PlugInInstallsWhatTheProgramLeftOnTheVolume)
{
    struct Case {
        const char* name;
        bool firmware;
        bool dataFolder;
        bool keepsOldVersion;
        int versionAfterPlug;
        bool firmwareTaken;  // held for a later plug-in
    };
    const Case cases[] = {
        {"nothing on the volume", false, false, false, 104, false},
        {"the firmware file alone", true, false, false, 104, true},
        {"the data folder alone", false, true, false, 104, false},
        {"firmware and data", true, true, false, 105, false},
        {"firmware and data, the unit keeps its old version", true, true, true, 104, false},
        {"the firmware file alone, the unit keeps its old version", true, false, true, 104, false},
    };
    for (const Case& c : cases) {
        FileSet files;
        if (c.firmware) {
            files.files.insert(L"D:\\demo\\unit\\QVR482TN.XFW");
        }
        if (c.dataFolder) {
            files.folders.insert(L"D:\\demo\\unit\\482TN_UP");
        }
        EmulatedUnit unit(machine_, files, Setup());
        unit.SetKeepsOldVersion(c.keepsOldVersion);
        unit.Unplug();
        unit.Plug();
        EXPECT_EQ(unit.State().version, c.versionAfterPlug) << c.name;
        EXPECT_EQ(unit.State().firmwareInstalled, c.firmwareTaken) << c.name;
        std::wstring model;
        std::wstring version;
        ASSERT_EQ(Locate(unit, L'E', model, version), 1) << c.name;
        EXPECT_EQ(std::stoi(version), c.versionAfterPlug) << c.name;
    }

    // The firmware taken at the first re-plugging counts when the data follow at the second.
    FileSet files;
    files.files.insert(L"D:\\demo\\unit\\QVR482TN.XFW");
    EmulatedUnit unit(machine_, files, Setup());
    unit.Unplug();
    unit.Plug();
    files.files.clear();
    files.folders.insert(L"D:\\demo\\unit\\482TN_UP");
    unit.Unplug();
    unit.Plug();
    EXPECT_EQ(unit.State().version, 105);

    // A unit that kept its old version takes the same files once the switch is off again.
    FileSet both;
    both.files.insert(L"D:\\demo\\unit\\QVR482TN.XFW");
    both.folders.insert(L"D:\\demo\\unit\\482TN_UP");
    EmulatedUnit stubborn(machine_, both, Setup());
    stubborn.SetKeepsOldVersion(true);
    stubborn.Unplug();
    stubborn.Plug();
    stubborn.Unplug();
    stubborn.Plug();
    EXPECT_EQ(stubborn.State().version, 104) << "after both re-pluggings";
    EXPECT_TRUE(stubborn.State().keepsOldVersion);
    stubborn.SetKeepsOldVersion(false);
    stubborn.Unplug();
    stubborn.Plug();
    EXPECT_EQ(stubborn.State().version, 105);
}

// What each start installs, as the walks read it: the bytes under the unit's own two names,
// never what lies under the program's staging names, and no empty firmware file.
TEST_F(EmulatedUnitTest, EachStartRecordsTheBytesItInstalled)
{
    using Files = std::vector<std::pair<std::wstring, std::string>>;
    struct Case {
        const char* name;
        Files files;  // relative to the unit's folder
        std::vector<std::wstring> folders;
        bool recorded;
        bool firmware;
        std::string firmwareBytes;
        bool data;
        Files dataFiles;
        int versionAfter;
    };
    const Case cases[] = {
        {"nothing", {}, {}, false, false, "", false, {}, 104},
        {"the firmware", {{L"QVR482TN.XFW", "FW1"}}, {}, true, true, "FW1", false, {}, 104},
        {"a staging firmware file", {{L"QVR482TN.STG", "FW"}}, {}, false, false, "", false, {}, 104},
        {"an empty firmware file", {{L"QVR482TN.XFW", ""}}, {}, false, false, "", false, {}, 104},
        {"a staging data folder beside the firmware", {{L"QVR482TN.XFW", "FW"}, {L"482TN_UP.STG\\A.DAT", "A"}},
         {L"482TN_UP.STG"}, true, true, "FW", false, {}, 104},
        {"the whole update",
         {{L"QVR482TN.XFW", "FW"}, {L"482TN_UP\\B.DAT", "B"}, {L"482TN_UP\\A.DAT", "A"}, {L"482TN_UP\\SUB\\C.DAT", "C"}},
         {L"482TN_UP", L"482TN_UP\\SUB"}, true, true, "FW", true, {{L"A.DAT", "A"}, {L"B.DAT", "B"}}, 105},
        {"an empty firmware file and the data folder", {{L"QVR482TN.XFW", ""}, {L"482TN_UP\\A.DAT", "A"}},
         {L"482TN_UP"}, true, false, "", true, {{L"A.DAT", "A"}}, 104},
    };
    for (const Case& c : cases) {
        FileSet files;
        for (const auto& file : c.files) {
            files.files.insert(L"D:\\demo\\unit\\" + file.first);
            files.contents[L"D:\\demo\\unit\\" + file.first] = file.second;
        }
        for (const auto& folder : c.folders) {
            files.folders.insert(L"D:\\demo\\unit\\" + folder);
        }
        EmulatedUnit unit(machine_, files, Setup());
        EXPECT_TRUE(unit.Installations().empty()) << c.name << ": nothing is installed before a start";
        unit.Unplug();
        unit.Plug();
        EXPECT_EQ(unit.Starts(), 1) << c.name;
        const std::vector<UnitInstallation> installed = unit.Installations();
        ASSERT_EQ(installed.size(), c.recorded ? 1u : 0u) << c.name;
        EXPECT_EQ(unit.State().version, c.versionAfter) << c.name;
        if (!c.recorded) {
            continue;
        }
        EXPECT_EQ(installed[0].start, 1) << c.name;
        EXPECT_EQ(installed[0].firmware, c.firmware) << c.name;
        EXPECT_EQ(installed[0].firmwareBytes, c.firmwareBytes) << c.name;
        EXPECT_EQ(installed[0].data, c.data) << c.name;
        EXPECT_EQ(installed[0].dataFiles, c.dataFiles) << c.name;
        EXPECT_EQ(installed[0].versionAfter, c.versionAfter) << c.name;
    }

    // Every start installs again what lies there then; a start that keeps the old version
    // installs nothing.
    FileSet files;
    files.files.insert(L"D:\\demo\\unit\\QVR482TN.XFW");
    files.contents[L"D:\\demo\\unit\\QVR482TN.XFW"] = "first";
    EmulatedUnit unit(machine_, files, Setup());
    unit.Unplug();
    unit.Plug();
    files.contents[L"D:\\demo\\unit\\QVR482TN.XFW"] = "second";
    unit.SetKeepsOldVersion(true);
    unit.Unplug();
    unit.Plug();
    unit.SetKeepsOldVersion(false);
    unit.Unplug();
    unit.Plug();
    const std::vector<UnitInstallation> installed = unit.Installations();
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[0].start, 1);
    EXPECT_EQ(installed[0].firmwareBytes, "first");
    EXPECT_EQ(installed[1].start, 3);
    EXPECT_EQ(installed[1].firmwareBytes, "second");
    EXPECT_EQ(unit.Starts(), 3);
}

// The volume switches of the unit's window, as the program's file services meet them: they act
// on the unit's drive only, and a refused write never reaches the files.
TEST_F(EmulatedUnitTest, VolumeSwitchesActOnTheUnitsDriveOnly)
{
    enum class Switch { None, WriteProtected, Unreadable, KeepsOldVersion };
    struct Case {
        const char* name;
        Switch on;
        wchar_t drive;
        bool writesSucceed;  // copy onto the drive, new folder, removal; when true they reach the files
        int shellDelete;
        bool freeSpaceAnswered;
    };
    constexpr int kWriteProtect = 19;  // ERROR_WRITE_PROTECT, as the shell answers it
    const Case cases[] = {
        {"no switch", Switch::None, L'E', true, 0, true},
        {"write-protected, the unit's drive", Switch::WriteProtected, L'E', false, kWriteProtect, true},
        {"write-protected, another drive", Switch::WriteProtected, L'C', true, 0, true},
        {"unreadable, the unit's drive", Switch::Unreadable, L'E', true, 0, false},
        {"unreadable, another drive", Switch::Unreadable, L'C', true, 0, true},
        {"keeps its old version: the volume as ever", Switch::KeepsOldVersion, L'E', true, 0, true},
    };
    for (const Case& c : cases) {
        FileSet files;
        files.files.insert(L"D:\\demo\\unit\\QVR482TN.XFW");
        files.files.insert(L"C:\\QVR482TN.XFW");
        EmulatedUnit unit(machine_, files, Setup());
        EmulatedVolumeServices volume(files, unit);
        unit.SetWriteProtected(c.on == Switch::WriteProtected);
        unit.SetDriveUnreadable(c.on == Switch::Unreadable);
        unit.SetKeepsOldVersion(c.on == Switch::KeepsOldVersion);
        const EmulatedUnitState state = unit.State();
        EXPECT_EQ(state.writeProtected, c.on == Switch::WriteProtected) << c.name;
        EXPECT_EQ(state.driveUnreadable, c.on == Switch::Unreadable) << c.name;
        EXPECT_EQ(state.keepsOldVersion, c.on == Switch::KeepsOldVersion) << c.name;

        const std::wstring drive{c.drive, L':'};
        EXPECT_EQ(volume.CopyFileTo(L"C:\\temp\\__idl1", drive + L"\\QVR482TN.XFW", false), c.writesSucceed)
            << c.name;
        EXPECT_EQ(volume.MakeDirectory(drive + L"\\482TN_UP"), c.writesSucceed) << c.name;
        EXPECT_EQ(volume.RemoveFile(drive + L"\\QVR482TN.XFW"), c.writesSucceed) << c.name;
        EXPECT_EQ(volume.TruncateFile(drive + L"\\QVR482TN.XFW"), c.writesSucceed) << c.name;
        // A flush opens the file for writing.
        EXPECT_EQ(volume.FlushToDevice(drive + L"\\QVR482TN.XFW"), c.writesSucceed) << c.name;
        EXPECT_EQ(volume.ShellDelete(nullptr, ShellList(drive + L"\\QVR482TN.XFW")), c.shellDelete)
            << c.name;
        EXPECT_EQ(files.writes, c.writesSucceed ? 6 : 0) << c.name;

        // Reading is never refused by a write protection.
        FileAttributeData data;
        EXPECT_TRUE(volume.ReadAttributes(drive + L"\\QVR482TN.XFW", data)) << c.name;
        // Reading a copy back is refused by an unreadable drive alone, before it reaches the files.
        const CopyVerification readBack = volume.VerifyCopy(L"C:\\temp\\__idl1", drive + L"\\QVR482TN.XFW");
        EXPECT_EQ(readBack.check, c.freeSpaceAnswered ? CopyCheck::Matches : CopyCheck::Unreadable) << c.name;
        EXPECT_EQ(readBack.windowsError, c.freeSpaceAnswered ? 0u : kVolumeNotReady) << c.name;
        EXPECT_EQ(files.readBacks, c.freeSpaceAnswered ? 1 : 0) << c.name;
        uint64_t freeBytes = 0;
        EXPECT_EQ(volume.QueryTotalFreeBytes(drive, freeBytes), c.freeSpaceAnswered) << c.name;
        if (c.freeSpaceAnswered) {
            EXPECT_EQ(freeBytes, files.freeBytes) << c.name;
        }
    }

    // Copying a file off a write-protected unit only reads it.
    FileSet files;
    EmulatedUnit unit(machine_, files, Setup());
    EmulatedVolumeServices volume(files, unit);
    unit.SetWriteProtected(true);
    EXPECT_TRUE(volume.CopyFileTo(L"E:\\QVR482TN.XFW", L"C:\\temp\\copy", false));
    EXPECT_EQ(files.lastPath, L"C:\\temp\\copy");
    // Unplugged, the drive answers as a drive that has gone, not as a write-protected one.
    unit.Unplug();
    volume.ShellDelete(nullptr, ShellList(L"E:\\QVR482TN.XFW"));
    EXPECT_EQ(files.lastPath, ShellList(L"D:\\demo\\unit.unplugged\\QVR482TN.XFW"));
}

TEST_F(EmulatedUnitTest, VolumePathsOfThePresentUnitReachItsFolder)
{
    EmulatedUnit unit(machine_, files_, Setup());
    EmulatedVolumeServices volume(files_, unit);
    struct Case {
        const char* name;
        std::wstring path;
        std::wstring reached;
    };
    const Case cases[] = {
        {"file in the root", L"E:\\QVR482TN.XFW", L"D:\\demo\\unit\\QVR482TN.XFW"},
        {"lower-case letter", L"e:\\482TN_UP\\a.dat", L"D:\\demo\\unit\\482TN_UP\\a.dat"},
        {"drive without backslash", L"E:", L"D:\\demo\\unit\\"},
        {"another drive", L"C:\\temp\\__idl1", L"C:\\temp\\__idl1"},
    };
    for (const Case& c : cases) {
        volume.MakeDirectory(c.path);
        EXPECT_EQ(files_.lastPath, c.reached) << c.name;
    }
    // The shell's list keeps its closing NULs behind the mapped path.
    volume.ShellDelete(nullptr, std::wstring(L"E:\\482TN_UP\0", 12));
    EXPECT_EQ(files_.lastPath, std::wstring(L"D:\\demo\\unit\\482TN_UP\0", 22));
    // The copy is read back where it was written.
    volume.VerifyCopy(L"C:\\temp\\__idl1", L"E:\\482TN_UP\\a.dat");
    EXPECT_EQ(files_.lastPath, L"D:\\demo\\unit\\482TN_UP\\a.dat");

    uint64_t freeBytes = 0;
    ASSERT_TRUE(volume.QueryTotalFreeBytes(L"E:", freeBytes));
    EXPECT_EQ(freeBytes, files_.freeBytes);
    unit.SetLowFreeSpace(true);
    ASSERT_TRUE(volume.QueryTotalFreeBytes(L"E:", freeBytes));
    EXPECT_EQ(freeBytes, 0u);
    ASSERT_TRUE(volume.QueryTotalFreeBytes(L"C:", freeBytes));
    EXPECT_EQ(freeBytes, files_.freeBytes) << "only the unit's volume is full";

    // Unplugged, the unit's paths lead into a folder that does not exist, never to the system's
    // own drive of that letter.
    unit.Unplug();
    volume.RemoveFile(L"E:\\QVR482TN.XFW");
    EXPECT_EQ(files_.lastPath, L"D:\\demo\\unit.unplugged\\QVR482TN.XFW");
}

// Workers scan and eject while the unit's window plugs and flips switches.
// The unit's window lists the volume only between the program's file operations: a listing's
// open find handle would make the removal of the update folder fail.
TEST_F(EmulatedUnitTest, VolumeOperationsKeepTheWindowsListingOut)
{
    EmulatedUnit unit(machine_, files_, Setup());
    EmulatedVolumeServices volume(files_, unit);
    struct Case {
        const char* name;
        std::function<void()> operation;
    };
    FileAttributeData data;
    uint64_t freeBytes = 0;
    const std::vector<Case> cases = {
        {"free space", [&] { volume.QueryTotalFreeBytes(L"E:", freeBytes); }},
        {"attributes", [&] { volume.ReadAttributes(L"E:\\482TN_UP", data); }},
        {"copy", [&] { volume.CopyFileTo(L"C:\\temp\\__idl1", L"E:\\QVR482TN.XFW", false); }},
        {"read-back", [&] { volume.VerifyCopy(L"C:\\temp\\__idl1", L"E:\\QVR482TN.XFW"); }},
        {"delete", [&] { volume.RemoveFile(L"E:\\QVR482TN.XFW"); }},
        {"truncate", [&] { volume.TruncateFile(L"E:\\QVR482TN.XFW"); }},
        {"new folder", [&] { volume.MakeDirectory(L"E:\\482TN_UP"); }},
        {"shell removal", [&] { volume.ShellDelete(nullptr, ShellList(L"E:\\482TN_UP")); }},
    };
    for (const Case& c : cases) {
        int reached = 0;
        files_.reached = [&] {
            ++reached;
            EXPECT_FALSE(unit.TryLockVolumeFiles().owns_lock()) << c.name << ": listed during the operation";
        };
        c.operation();
        EXPECT_EQ(reached, 1) << c.name;
        EXPECT_TRUE(unit.TryLockVolumeFiles().owns_lock()) << c.name << ": the volume stays taken";
    }
}

TEST_F(EmulatedUnitTest, ThreadsScanWhileTheUnitChanges)
{
    EmulatedUnit unit(machine_, files_, Setup());
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    // The worker's own files: the volume switches are read under the unit's lock, the fake's
    // bookkeeping is not shared with the plug-ins of this thread.
    FileSet workerFiles;
    EmulatedVolumeServices volume(workerFiles, unit);
    std::thread worker([&] {
        while (!stop.load()) {
            uint64_t freeBytes = 0;
            static_cast<void>(volume.QueryTotalFreeBytes(L"E:", freeBytes));
            static_cast<void>(volume.MakeDirectory(L"E:\\482TN_UP"));
            const DriveScanResult scan = ScanDrivesForDevice(unit, false);
            if (scan.outcome == ScanOutcome::Found) {
                // Whatever moment the scan saw, it saw a whole unit.
                EXPECT_EQ(scan.drive, L'E');
                EXPECT_TRUE(scan.modelCode == L"3" || scan.modelCode == L"2");
                EXPECT_EQ(scan.versionText, L"0104");
                ++found;
            }
            EjectDevice(unit, L'E');
        }
    });
    // Bounded by time, not by a count: on a loaded machine the worker may not even have
    // started before a fixed number of rounds is over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; (i < 2000 || found.load() == 0) && std::chrono::steady_clock::now() < deadline; ++i) {
        unit.Plug();
        unit.SetSibling(i % 2 == 0);
        unit.SetOpenWindow(i % 3 == 0);
        unit.AttachOtherProduct(i % 5 == 0);
        unit.SetWriteProtected(i % 7 == 0);
        unit.SetDriveUnreadable(i % 11 == 0);
        unit.SetKeepsOldVersion(i % 13 == 0);
        static_cast<void>(unit.State());
    }
    stop.store(true);
    worker.join();
    EXPECT_GT(found.load(), 0);
}

}  // namespace
