// The data transfer after the gate: every outcome with its notifications, the wizard step,
// the volume afterwards, and no temporary file left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "ProcedureWorld.h"
#include "procedures/Procedures.h"

namespace {

using Kind = RecordingWorkerDialog::Kind;

constexpr int kStartStep = 9;  // set by the Next handler before the procedure starts
constexpr uint64_t kDataBytes = 64 + 136 + 100;
constexpr uint32_t kErrorIoDevice = 1117;  // ERROR_IO_DEVICE

// What the firmware stage and an earlier data transfer left on the volume.
const std::vector<std::wstring> kBefore = {L"482TN_UP", L"482TN_UP\\OLD.DAT", L"QVR482TN.XFW"};
const std::vector<std::wstring> kAllCopied = {L"482TN_UP", L"482TN_UP\\A.DAT", L"482TN_UP\\B.DAT",
                                              L"482TN_UP\\C.DAT", L"QVR482TN.XFW"};
const std::vector<std::wstring> kEmptyFolder = {L"482TN_UP", L"QVR482TN.XFW"};
// A transfer that stopped after the old folder went: what it wrote stays under the staging
// name, which the unit passes over.
const std::vector<std::wstring> kEmptyStaging = {L"482TN_UP.STG", L"QVR482TN.XFW"};
const std::vector<std::wstring> kStagedA = {L"482TN_UP.STG", L"482TN_UP.STG\\A.DAT", L"QVR482TN.XFW"};
const std::vector<std::wstring> kStagedAll = {L"482TN_UP.STG", L"482TN_UP.STG\\A.DAT", L"482TN_UP.STG\\B.DAT",
                                              L"482TN_UP.STG\\C.DAT", L"QVR482TN.XFW"};

TestPackage WithFileCount(const char* count)
{
    TestPackage testPackage = StandardPackage();
    testPackage.fileCount = count;
    return testPackage;
}

struct DataCase {
    const char* name;
    void (*arrange)(ProcedureWorld&);
    Notifications notifications;
    int step;
    bool nextReenabled;
    std::vector<std::wstring> listing;
};

void Nothing(ProcedureWorld&) {}

const DataCase kDataCases[] = {
    {"Ejected", Nothing, {{23, 0}}, 11, false, kAllCopied},
    {"EjectRefused", [](ProcedureWorld& w) { w.tree.SetEjectRefused(w.unit, true); }, {{23, 0}}, 10, true,
     kAllCopied},
    {"FreeSpaceEqualToDataSumPasses", [](ProcedureWorld& w) { w.volume.SetFreeBytes(L'E', kDataBytes); }, {{23, 0}},
     11, false, kAllCopied},
    {"FreeSpaceOneShort", [](ProcedureWorld& w) { w.volume.SetFreeBytes(L'E', kDataBytes - 1); },
     {{23, 0}, {15, 0}}, kStartStep, false, kBefore},
    {"SizeSumDoesNotWrapAround",
     [](ProcedureWorld& w) {
         // Three sizes whose 32-bit sum would wrap to 32 bytes.
         w.volume.ReportSizeFor(L"__idl", 0x55555560u);
         w.volume.SetFreeBytes(L'E', 1 << 20);
     },
     {{23, 0}, {15, 0}}, kStartStep, false, kBefore},
    {"FreeSpaceQueryFails", [](ProcedureWorld& w) { w.volume.FailFreeSpaceQuery(true); }, {{23, 0}, {14, 0}},
     kStartStep, false, kBefore},
    {"FileCountRecordMissing", [](ProcedureWorld& w) { w.KeepRecords(StandardPackage(), 2); },
     {{23, 0}, {10, 110}}, kStartStep, false, kBefore},
    {"NameRecordMissingMidList", [](ProcedureWorld& w) { w.KeepRecords(StandardPackage(), 9); },
     {{23, 0}, {10, 110}}, kStartStep, false, kBefore},
    {"ContentsRecordMissingMidList", [](ProcedureWorld& w) { w.KeepRecords(StandardPackage(), 8); },
     {{23, 0}, {17, 110}}, kStartStep, false, kBefore},
    {"FileCountLargerThanPackage",
     [](ProcedureWorld& w) { w.package.SetProgramFile(MakeProgramWithPackage(WithFileCount("6"))); },
     {{23, 0}, {10, 110}}, kStartStep, false, kBefore},
    {"TemporaryFileNotCreated", [](ProcedureWorld& w) { w.package.SetTemporaryCreateFails(true); },
     {{23, 0}, {17, 114}}, kStartStep, false, kBefore},
    {"TemporaryFileSizeUnreadable", [](ProcedureWorld& w) { w.volume.FailAttributeReadsContaining(L"__idl"); },
     {{23, 0}, {16, 0}}, kStartStep, false, kBefore},
    // The old folder is out of the unit's way under its removal name before the shell fails.
    {"OldFolderNotRemovable", [](ProcedureWorld& w) { w.volume.FailShellDeleteWith(5); },
     {{23, 0}, {20, 5}, {16, 0}}, kStartStep, false, {L"482TN_UP.OLD", L"482TN_UP.OLD\\OLD.DAT", L"QVR482TN.XFW"}},
    {"FolderNotCreated", [](ProcedureWorld& w) { w.volume.FailMakeDirectory(true); }, {{23, 0}, {16, 0}},
     kStartStep, false, {L"QVR482TN.XFW"}},
    {"OldFolderNotRemovableWithStagingFolder",
     [](ProcedureWorld& w) {
         w.volume.PutFolder(L"E:\\482TN_UP.STG");
         w.volume.FailShellDeleteWith(5);
     },
     {{23, 0}, {20, 5}, {16, 0}}, kStartStep, false,
     {L"482TN_UP", L"482TN_UP.STG", L"482TN_UP\\OLD.DAT", L"QVR482TN.XFW"}},
    {"CopyFailsAtSecondEntry", [](ProcedureWorld& w) { w.volume.FailVolumeCopyAt(2); }, {{23, 0}, {16, 0}},
     kStartStep, false, kStagedA},
    {"CopyFailsAtFirstEntry", [](ProcedureWorld& w) { w.volume.FailVolumeCopyAt(1); }, {{23, 0}, {16, 0}},
     kStartStep, false, kEmptyStaging},
    // Written, but the device holds other bytes: the damaged file goes, the earlier ones stay
    // in the staging folder, nothing is ejected.
    {"CopyReadsBackChangedAtSecondEntry", [](ProcedureWorld& w) { w.volume.CorruptVolumeCopyAt(2); },
     {{23, 0}, {16, 0}}, kStartStep, false, kStagedA},
    {"CopyReadsBackChangedAtLastEntry", [](ProcedureWorld& w) { w.volume.CorruptVolumeCopyAt(3); },
     {{23, 0}, {16, 0}}, kStartStep, false,
     {L"482TN_UP.STG", L"482TN_UP.STG\\A.DAT", L"482TN_UP.STG\\B.DAT", L"QVR482TN.XFW"}},
    {"CopyCannotBeReadBack", [](ProcedureWorld& w) { w.volume.FailReadBackWith(kErrorIoDevice); },
     {{23, 0}, {16, 0}}, kStartStep, false, kEmptyStaging},
    // The drive went away during the first read-back: the copy stays on the unit, under the
    // staging name the next run removes; a file-access failure.
    {"CopyOfADriveGoneStays",
     [](ProcedureWorld& w) {
         w.volume.FailReadBackWith(kErrorPathNotFound);
         w.volume.FailFileRemovalsContaining(L"A.DAT", kErrorPathNotFound);
         w.volume.FailTruncationsContaining(L"A.DAT", kErrorPathNotFound);
     },
     {{23, 0}, {16, 0}}, kStartStep, false, kStagedA},
    // Read back whole, but not written through to the device: the file goes like a failed
    // copy, the folder is never named.
    {"FlushFailsAtSecondEntry", [](ProcedureWorld& w) { w.volume.FailFlushesContaining(L"B.DAT"); },
     {{23, 0}, {16, 0}}, kStartStep, false, kStagedA},
    // Named, but the new name could not be flushed: every file is whole and the folder named,
    // so the unit is ejected and the page is the one of success.
    {"FlushAfterTheRenameFails", [](ProcedureWorld& w) { w.volume.FailFlushesContaining(L"482TN_UP\\A.DAT"); },
     {{23, 0}}, 11, false, kAllCopied},
    // Every file read back whole, but the folder cannot take its name: it stays under the
    // staging name, nothing is ejected.
    {"RenameFails", [](ProcedureWorld& w) { w.volume.FailRenamesContaining(L"482TN_UP.STG"); }, {{23, 0}, {16, 0}},
     kStartStep, false, kStagedAll},
    // A run cut off before its rename left a staging folder: it goes after the old folder,
    // also where there is no old folder, and a staging folder that cannot be removed is
    // reported as the old folder is.
    {"StagingFolderOfAnEarlierRunRemoved",
     [](ProcedureWorld& w) {
         w.volume.PutFolder(L"E:\\482TN_UP.STG");
         w.volume.PutFile(L"E:\\482TN_UP.STG\\A.DAT", "cut");
     },
     {{23, 0}}, 11, false, kAllCopied},
    {"StagingFolderOfAnEarlierRunRemovedWithoutOldFolder",
     [](ProcedureWorld& w) {
         std::filesystem::remove_all(w.volume.HostPath(L"E:\\482TN_UP"));
         w.volume.PutFolder(L"E:\\482TN_UP.STG");
         w.volume.PutFile(L"E:\\482TN_UP.STG\\Z.DAT", "cut");
     },
     {{23, 0}}, 11, false, kAllCopied},
    // The leftovers go before the free-space test: a staging folder a failed rename left does
    // not count against the space (its 100 bytes come back when it goes).
    {"StagingFolderOfAnEarlierRunDoesNotCountAgainstTheSpace",
     [](ProcedureWorld& w) {
         w.volume.PutFolder(L"E:\\482TN_UP.STG");
         w.volume.PutFile(L"E:\\482TN_UP.STG\\A.DAT", std::string(100, 'c'));
         w.volume.SetFreeBytes(L'E', kDataBytes - 100);
     },
     {{23, 0}}, 11, false, kAllCopied},
    // An old folder's removal name that a pull left is a leftover too.
    {"RemovalFolderOfAnEarlierRunRemoved",
     [](ProcedureWorld& w) {
         w.volume.PutFolder(L"E:\\482TN_UP.OLD");
         w.volume.PutFile(L"E:\\482TN_UP.OLD\\X.DAT", std::string(100, 'x'));
         w.volume.SetFreeBytes(L'E', kDataBytes - 100);
     },
     {{23, 0}}, 11, false, kAllCopied},
    // FAT refuses to rename a folder while something holds a file in it open: tried again.
    {"RenameRefusedTwiceThenDone",
     [](ProcedureWorld& w) { w.volume.FailRenamesContaining(L"482TN_UP.STG", FakeVolume::kErrorAccessDenied, 2); },
     {{23, 0}}, 11, false, kAllCopied},
    {"StagingFolderOfAnEarlierRunNotRemovable",
     [](ProcedureWorld& w) {
         w.volume.PutFolder(L"E:\\482TN_UP.STG");
         w.volume.PutFile(L"E:\\482TN_UP.STG\\Z.DAT", "cut");
         w.volume.FailShellDeleteWith(5, L".STG");
     },
     {{23, 0}, {20, 5}, {16, 0}}, kStartStep, false,
     {L"482TN_UP", L"482TN_UP.STG", L"482TN_UP.STG\\Z.DAT", L"482TN_UP\\OLD.DAT", L"QVR482TN.XFW"}},
    // Exit confirmed once the unit is written, between two copies or after the last one: the
    // transfer copies and reads back the rest, names the folder, ejects the unit and asks for
    // the next page, as without Exit.
    {"WizardEndedBetweenTwoCopies", [](ProcedureWorld& w) { w.volume.AfterVolumeCopy(1, [&w] { w.dialog.End(); }); },
     {{23, 0}}, 11, false, kAllCopied},
    {"WizardEndedAfterTheLastCopy", [](ProcedureWorld& w) { w.volume.AfterVolumeCopy(3, [&w] { w.dialog.End(); }); },
     {{23, 0}}, 11, false, kAllCopied},
    {"NoOldFolder", [](ProcedureWorld& w) { std::filesystem::remove_all(w.volume.HostPath(L"E:\\482TN_UP")); },
     {{23, 0}}, 11, false, kAllCopied},
    {"FileInPlaceOfTheFolder",
     [](ProcedureWorld& w) {
         std::filesystem::remove_all(w.volume.HostPath(L"E:\\482TN_UP"));
         w.volume.PutFile(L"E:\\482TN_UP", "a file");
     },
     {{23, 0}}, 11, false, kAllCopied},
    // With these counts no data record is read: the package ends after the file count.
    {"FileCountOne", [](ProcedureWorld& w) { w.KeepRecords(WithFileCount("1"), 3); }, {{23, 0}}, 11, false,
     kEmptyFolder},
    {"FileCountZero", [](ProcedureWorld& w) { w.KeepRecords(WithFileCount("0"), 3); }, {{23, 0}}, 11, false,
     kEmptyFolder},
    {"FileCountNegative", [](ProcedureWorld& w) { w.KeepRecords(WithFileCount("-3"), 3); }, {{23, 0}}, 11, false,
     kEmptyFolder},
    {"FileCountLetters", [](ProcedureWorld& w) { w.KeepRecords(WithFileCount("abc"), 3); }, {{23, 0}}, 11, false,
     kEmptyFolder},
    // Exit confirmed while the transfer read the unit and the package: it stops before the
    // first write, posting nothing more.
    {"WizardEndedBeforeTheFirstWrite", [](ProcedureWorld& w) { w.dialog.EndWhenPosted(23); }, {{23, 0}}, kStartStep,
     false, kBefore},
    {"UnitNotFound", [](ProcedureWorld& w) { w.tree.Unplug(w.unit); }, {{23, 0}, {11, 0}}, kStartStep, false,
     kBefore},
};

void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

class ProcedureDataTransfer : public testing::TestWithParam<DataCase> {};

TEST_P(ProcedureDataTransfer, ReportsAndLeavesTheVolumeAsExpected)
{
    const DataCase& c = GetParam();
    ProcedureWorld world(kStartStep);
    world.volume.PutFile(L"E:\\QVR482TN.XFW", "firmware");
    world.volume.PutFolder(L"E:\\482TN_UP");
    world.volume.PutFile(L"E:\\482TN_UP\\OLD.DAT", "old");
    c.arrange(world);

    EXPECT_EQ(DataTransferProc(&world.dialog), 0u);

    EXPECT_EQ(world.dialog.Notifications(), c.notifications);
    EXPECT_EQ(world.dialog.Step(), c.step);
    EXPECT_EQ(world.EventSeen(Kind::EnableNext, 1), c.nextReenabled);
    EXPECT_EQ(world.EventSeen(Kind::ShowStepPage, c.step), c.step != kStartStep);
    EXPECT_EQ(world.volume.Listing(L'E'), c.listing);
    // Whatever was copied is the package's data, byte for byte, under either name.
    for (const auto& file : StandardPackage().dataFiles) {
        for (const wchar_t* folder : {L"E:\\482TN_UP\\", L"E:\\482TN_UP.STG\\"}) {
            std::wstring path = folder + std::wstring(file.name.begin(), file.name.end());
            if (world.volume.Exists(path)) {
                EXPECT_EQ(world.volume.Contents(path), AsText(file.contents)) << file.name;
            }
        }
    }
    EXPECT_TRUE(world.package.TemporaryFiles().empty());
    EXPECT_EQ(world.tree.EjectRequests().size(), c.step != kStartStep ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(, ProcedureDataTransfer, testing::ValuesIn(kDataCases),
                         [](const testing::TestParamInfo<DataCase>& param) { return std::string(param.param.name); });

// Each copy is flushed and then read back, all before the folder's rename; after the rename
// a file inside the renamed folder is flushed, which writes the folder's new entry, and only
// then is the unit ejected.
TEST(ProcedureDataTransferOrder, FlushesEachCopyBeforeTheRenameAndTheNewNameBeforeTheEject)
{
    ProcedureWorld world(kStartStep);
    std::vector<size_t> ejectsAtFlush;
    world.volume.OnFlush([&world, &ejectsAtFlush](const std::wstring&) {
        ejectsAtFlush.push_back(world.tree.EjectRequests().size());
    });

    DataTransferProc(&world.dialog);

    std::vector<std::wstring> expected{L"make-folder E:\\482TN_UP.STG"};
    for (const wchar_t* name : {L"A.DAT", L"B.DAT", L"C.DAT"}) {
        for (const wchar_t* op : {L"copy", L"flush", L"verify"}) {
            expected.push_back(std::wstring(op) + L" E:\\482TN_UP.STG\\" + name);
        }
    }
    expected.push_back(L"rename E:\\482TN_UP.STG E:\\482TN_UP");
    expected.push_back(L"flush E:\\482TN_UP\\A.DAT");
    EXPECT_EQ(world.volume.Calls(), expected);
    EXPECT_EQ(ejectsAtFlush, std::vector<size_t>(4, 0));
    EXPECT_EQ(world.tree.EjectRequests().size(), 1u);
    EXPECT_TRUE(world.log.LinesOf(L"flush failed").empty());
}

TEST(ProcedureDataTransferQuery, AsksTheDriveWithoutBackslashForItsFreeSpace)
{
    ProcedureWorld world(kStartStep);
    DataTransferProc(&world.dialog);
    EXPECT_EQ(world.volume.FreeSpaceQueries(), std::vector<std::wstring>{L"E:"});
}

TEST(ProcedureDataTransferNames, LaterEntryOfTheSameNameWins)
{
    TestPackage testPackage = StandardPackage();
    testPackage.dataFiles = {{"SAME.DAT", PatternBytes(40, 7)}, {"SAME.DAT", PatternBytes(30, 8)}};
    ProcedureWorld world(kStartStep, testPackage);

    DataTransferProc(&world.dialog);

    EXPECT_EQ(world.dialog.Notifications(), (Notifications{{23, 0}}));
    EXPECT_EQ(world.volume.Listing(L'E'), (std::vector<std::wstring>{L"482TN_UP", L"482TN_UP\\SAME.DAT"}));
    EXPECT_EQ(world.volume.Contents(L"E:\\482TN_UP\\SAME.DAT"), AsText(PatternBytes(30, 8)));
    EXPECT_TRUE(world.package.TemporaryFiles().empty());
}

// An unusable name in any entry stops the transfer before the volume is touched, after every
// record has been read, with the file-access failure.
TEST(ProcedureDataTransferNames, UnusableNameStopsBeforeTheVolumeIsTouched)
{
    const std::string names[] = {"",    "..",  "A\\B.DAT", "A/B.DAT", "..\\..\\X.DAT", "D:X.DAT", "X.DAT:s",
                                 "AUX", "com3.dat", "A*B", "A?B",   "A|B",           "X.DAT.",  std::string(244, 'D')};
    for (const std::string& name : names) {
        SCOPED_TRACE("name \"" + name + "\"");
        TestPackage testPackage = StandardPackage();
        testPackage.dataFiles[2].name = name;
        ProcedureWorld world(kStartStep, testPackage);
        world.volume.PutFolder(L"E:\\482TN_UP");
        world.volume.PutFile(L"E:\\482TN_UP\\OLD.DAT", "old");

        DataTransferProc(&world.dialog);

        EXPECT_EQ(world.dialog.Notifications(), (Notifications{{23, 0}, {16, 0}}));
        EXPECT_EQ(world.volume.Listing(L'E'), (std::vector<std::wstring>{L"482TN_UP", L"482TN_UP\\OLD.DAT"}));
        EXPECT_TRUE(world.volume.ShellDeleteCalls().empty());
        EXPECT_TRUE(world.package.TemporaryFiles().empty());
    }
}

TEST(ProcedureDataTransferNames, LongestNameThatFitsIsWritten)
{
    TestPackage testPackage = StandardPackage();
    testPackage.dataFiles = {{std::string(243, 'D'), PatternBytes(10, 9)}};
    ProcedureWorld world(kStartStep, testPackage);

    DataTransferProc(&world.dialog);

    EXPECT_EQ(world.dialog.Notifications(), (Notifications{{23, 0}}));
    EXPECT_TRUE(world.volume.Exists(L"E:\\482TN_UP\\" + std::wstring(243, L'D')));
}

}  // namespace
