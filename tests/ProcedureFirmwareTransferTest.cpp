// The firmware transfer after the gate: every outcome with its notifications, the wizard
// step, the volume afterwards, and no temporary file left behind.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ProcedureWorld.h"
#include "procedures/Procedures.h"

namespace {

using Kind = RecordingWorkerDialog::Kind;

constexpr int kStartStep = 5;  // set by the Next handler before the procedure starts
constexpr uint32_t kErrorIoDevice = 1117;  // ERROR_IO_DEVICE

struct FirmwareCase {
    const char* name;
    void (*arrange)(ProcedureWorld&);
    Notifications notifications;
    int step;            // the wizard step afterwards
    bool nextReenabled;  // Next enabled again for a retry of the eject
    std::vector<std::wstring> listing;
    const char* firmwareContents;  // "new": the package's firmware, "old": the file put there before
};

void Nothing(ProcedureWorld&) {}

const FirmwareCase kFirmwareCases[] = {
    {"Ejected", Nothing, {{5, 0}}, 7, false, {L"QVR482TN.XFW"}, "new"},
    {"EjectRefused", [](ProcedureWorld& w) { w.tree.SetEjectRefused(w.unit, true); }, {{5, 0}}, 6, true,
     {L"QVR482TN.XFW"}, "new"},
    {"FreeSpaceEqualToSizePasses", [](ProcedureWorld& w) { w.volume.SetFreeBytes(L'E', 1000); }, {{5, 0}}, 7, false,
     {L"QVR482TN.XFW"}, "new"},
    {"FreeSpaceOneShort", [](ProcedureWorld& w) { w.volume.SetFreeBytes(L'E', 999); }, {{5, 0}, {15, 0}},
     kStartStep, false, {L"QVR482TN.XFW"}, "old"},
    {"FreeSpaceQueryFails", [](ProcedureWorld& w) { w.volume.FailFreeSpaceQuery(true); }, {{5, 0}, {14, 0}},
     kStartStep, false, {L"QVR482TN.XFW"}, "old"},
    {"FileCountRecordMissing", [](ProcedureWorld& w) { w.KeepRecords(StandardPackage(), 2); }, {{5, 0}, {10, 110}},
     kStartStep, false, {L"QVR482TN.XFW"}, "old"},
    {"NameRecordMissing", [](ProcedureWorld& w) { w.KeepRecords(StandardPackage(), 3); }, {{5, 0}, {10, 110}},
     kStartStep, false, {L"QVR482TN.XFW"}, "old"},
    {"ContentsRecordMissing", [](ProcedureWorld& w) { w.KeepRecords(StandardPackage(), 4); }, {{5, 0}, {17, 110}},
     kStartStep, false, {L"QVR482TN.XFW"}, "old"},
    {"TemporaryFileNotCreated", [](ProcedureWorld& w) { w.package.SetTemporaryCreateFails(true); },
     {{5, 0}, {17, 114}}, kStartStep, false, {L"QVR482TN.XFW"}, "old"},
    {"TemporaryFileNotWritten", [](ProcedureWorld& w) { w.package.SetTemporaryWritesFail(true); },
     {{5, 0}, {17, 115}}, kStartStep, false, {L"QVR482TN.XFW"}, "old"},
    {"TemporaryFileSizeUnreadable", [](ProcedureWorld& w) { w.volume.FailAttributeReadsContaining(L"__idl"); },
     {{5, 0}, {16, 0}}, kStartStep, false, {L"QVR482TN.XFW"}, "old"},
    {"OldFirmwareNotRemovable", [](ProcedureWorld& w) { w.volume.FailShellDeleteWith(5); }, {{5, 0}, {20, 5}},
     kStartStep, false, {L"QVR482TN.XFW"}, "old"},
    {"CopyFails", [](ProcedureWorld& w) { w.volume.FailVolumeCopyAt(1); }, {{5, 0}, {16, 0}}, kStartStep, false, {},
     nullptr},
    // Written, but the device holds other bytes: the damaged file goes, nothing is ejected.
    {"CopyReadsBackChanged", [](ProcedureWorld& w) { w.volume.CorruptVolumeCopyAt(1); }, {{5, 0}, {16, 0}},
     kStartStep, false, {}, nullptr},
    {"CopyCannotBeReadBack", [](ProcedureWorld& w) { w.volume.FailReadBackWith(kErrorIoDevice); },
     {{5, 0}, {16, 0}}, kStartStep, false, {}, nullptr},
    // A damaged copy that can be neither removed nor emptied stays, under the staging name the
    // unit passes over and the next run removes: a file-access failure, not a request to
    // remove files by hand.
    {"DamagedCopyStays",
     [](ProcedureWorld& w) {
         w.volume.CorruptVolumeCopyAt(1);
         w.volume.FailFileRemovalsContaining(L"QVR482TN");
         w.volume.FailTruncationsContaining(L"QVR482TN");
     },
     {{5, 0}, {16, 0}}, kStartStep, false, {L"QVR482TN.STG"}, nullptr},
    // Read back whole, but not written through to the device: it goes like a failed copy, and
    // is never named.
    {"FlushFails", [](ProcedureWorld& w) { w.volume.FailFlushesContaining(L"QVR482TN.STG"); }, {{5, 0}, {16, 0}},
     kStartStep, false, {}, nullptr},
    // Named, but the new name could not be flushed: the copy is whole and named, so the unit is
    // ejected (which writes out the rest) and the page is the one of success.
    {"FlushAfterTheRenameFails", [](ProcedureWorld& w) { w.volume.FailFlushesContaining(L"QVR482TN.XFW"); },
     {{5, 0}}, 7, false, {L"QVR482TN.XFW"}, "new"},
    // The copy is whole and read back, but cannot take its name: it goes, nothing is ejected.
    {"RenameFails", [](ProcedureWorld& w) { w.volume.FailRenamesContaining(L"QVR482TN.STG"); }, {{5, 0}, {16, 0}},
     kStartStep, false, {}, nullptr},
    {"RenameFailsAndTheCopyStays",
     [](ProcedureWorld& w) {
         w.volume.FailRenamesContaining(L"QVR482TN.STG");
         w.volume.FailFileRemovalsContaining(L"QVR482TN.STG");
     },
     {{5, 0}, {16, 0}}, kStartStep, false, {L"QVR482TN.STG"}, nullptr},
    // A run cut off between its copy and the rename left a staging file: it goes before the
    // copy, which then reads back against the package alone.
    {"StagingFileOfAnEarlierRunRemoved", [](ProcedureWorld& w) { w.volume.PutFile(L"E:\\QVR482TN.STG", "cut"); },
     {{5, 0}}, 7, false, {L"QVR482TN.XFW"}, "new"},
    // The staging file goes before the free-space test: its bytes count as free (the volume
    // gives them back when it goes), so a run after a failed one is not refused for want of
    // space. 1000 bytes of firmware, 600 free with the 400-byte leftover.
    {"StagingFileOfAnEarlierRunDoesNotCountAgainstTheSpace",
     [](ProcedureWorld& w) {
         w.volume.PutFile(L"E:\\QVR482TN.STG", std::string(400, 'c'));
         w.volume.SetFreeBytes(L'E', 600);
     },
     {{5, 0}}, 7, false, {L"QVR482TN.XFW"}, "new"},
    // Asked again once the leftover is gone; a drive that cannot tell then is not accessible.
    {"FreeSpaceUnreadableAfterTheLeftoverWent",
     [](ProcedureWorld& w) {
         w.volume.PutFile(L"E:\\QVR482TN.STG", "cut");
         w.volume.OnShellDelete([&w] { w.volume.FailFreeSpaceQuery(true); });
     },
     {{5, 0}, {14, 0}}, kStartStep, false, {L"QVR482TN.XFW"}, "old"},
    // A rename refused while another program holds the copy open is tried again.
    {"RenameRefusedTwiceThenDone",
     [](ProcedureWorld& w) { w.volume.FailRenamesContaining(L"QVR482TN.STG", FakeVolume::kErrorSharingViolation, 2); },
     {{5, 0}}, 7, false, {L"QVR482TN.XFW"}, "new"},
    {"StagingFileOfAnEarlierRunNotRemovable",
     [](ProcedureWorld& w) {
         w.volume.PutFile(L"E:\\QVR482TN.STG", "cut");
         w.volume.FailShellDeleteWith(5, L".STG");
     },
     {{5, 0}, {20, 5}}, kStartStep, false, {L"QVR482TN.STG", L"QVR482TN.XFW"}, "old"},
    // Exit confirmed once the copy is written: the transfer reads it back, names it, ejects
    // the unit and asks for the next page, as without Exit.
    {"WizardEndedAfterTheCopy", [](ProcedureWorld& w) { w.volume.AfterVolumeCopy(1, [&w] { w.dialog.End(); }); },
     {{5, 0}}, 7, false, {L"QVR482TN.XFW"}, "new"},
    // Exit confirmed while the transfer read the unit and the package: it stops before the
    // first write, posting nothing more.
    {"WizardEndedBeforeTheFirstWrite", [](ProcedureWorld& w) { w.dialog.EndWhenPosted(5); }, {{5, 0}}, kStartStep,
     false, {L"QVR482TN.XFW"}, "old"},
    {"UnitNotFound", [](ProcedureWorld& w) { w.tree.Unplug(w.unit); }, {{5, 0}, {11, 0}}, kStartStep, false,
     {L"QVR482TN.XFW"}, "old"},
    {"UnitAlreadyUpToDate", [](ProcedureWorld& w) { w.tree.SetRevision(w.unit, L"0105"); }, {{5, 0}, {13, 0}},
     kStartStep, false, {L"QVR482TN.XFW"}, "old"},
};

void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << c.name; }

class ProcedureFirmwareTransfer : public testing::TestWithParam<FirmwareCase> {};

TEST_P(ProcedureFirmwareTransfer, ReportsAndLeavesTheVolumeAsExpected)
{
    const FirmwareCase& c = GetParam();
    ProcedureWorld world(kStartStep);
    world.volume.PutFile(L"E:\\QVR482TN.XFW", "old");
    c.arrange(world);

    EXPECT_EQ(FirmwareTransferProc(&world.dialog), 0u);

    EXPECT_EQ(world.dialog.Notifications(), c.notifications);
    EXPECT_EQ(world.dialog.Step(), c.step);
    EXPECT_EQ(world.EventSeen(Kind::EnableNext, 1), c.nextReenabled);
    // The page is composed for the step set just before, and only on the success path.
    EXPECT_EQ(world.EventSeen(Kind::ShowStepPage, c.step), c.step != kStartStep);
    EXPECT_EQ(world.volume.Listing(L'E'), c.listing);
    if (c.firmwareContents != nullptr) {
        std::string expected =
            std::string(c.firmwareContents) == "new" ? AsText(StandardPackage().firmware.contents) : "old";
        EXPECT_EQ(world.volume.Contents(L"E:\\QVR482TN.XFW"), expected);
    }
    EXPECT_TRUE(world.package.TemporaryFiles().empty());
    EXPECT_EQ(world.tree.EjectRequests().size(), c.step != kStartStep ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(, ProcedureFirmwareTransfer, testing::ValuesIn(kFirmwareCases),
                         [](const testing::TestParamInfo<FirmwareCase>& param) { return std::string(param.param.name); });

// The copy is flushed before its read-back and its rename, and the new name after the
// rename and before the eject; a flush that fails is logged with its path and code.
TEST(ProcedureFirmwareTransferOrder, FlushesTheCopyBeforeTheRenameAndTheNameBeforeTheEject)
{
    ProcedureWorld world(kStartStep);
    world.volume.PutFile(L"E:\\QVR482TN.XFW", "old");
    std::vector<size_t> ejectsAtFlush;
    world.volume.OnFlush([&world, &ejectsAtFlush](const std::wstring&) {
        ejectsAtFlush.push_back(world.tree.EjectRequests().size());
    });

    FirmwareTransferProc(&world.dialog);

    EXPECT_EQ(world.volume.Calls(),
              (std::vector<std::wstring>{L"shell-delete E:\\QVR482TN.XFW", L"copy E:\\QVR482TN.STG",
                                         L"flush E:\\QVR482TN.STG", L"verify E:\\QVR482TN.STG",
                                         L"rename E:\\QVR482TN.STG E:\\QVR482TN.XFW", L"flush E:\\QVR482TN.XFW"}));
    EXPECT_EQ(ejectsAtFlush, (std::vector<size_t>{0, 0}));
    EXPECT_EQ(world.tree.EjectRequests().size(), 1u);
}

TEST(ProcedureFirmwareTransferOrder, FailedFlushesAreLoggedWithPathAndCode)
{
    for (const wchar_t* name : {L"QVR482TN.STG", L"QVR482TN.XFW"}) {
        ProcedureWorld world(kStartStep);
        world.volume.FailFlushesContaining(name, 1117);
        FirmwareTransferProc(&world.dialog);
        EXPECT_EQ(world.log.LinesOf(L"flush failed"),
                  std::vector<std::wstring>{L"flush failed path=\"E:\\\\" + std::wstring(name) + L"\" error=1117"});
    }
}

TEST(ProcedureFirmwareTransferQuery, AsksTheDriveWithoutBackslashForItsFreeSpace)
{
    ProcedureWorld world(kStartStep);
    FirmwareTransferProc(&world.dialog);
    EXPECT_EQ(world.volume.FreeSpaceQueries(), std::vector<std::wstring>{L"E:"});
}

TEST(ProcedureFirmwareTransferName, WritesUnderTheRecordNameAndRemovesOnlyTheFixedName)
{
    TestPackage testPackage = StandardPackage();
    testPackage.firmware.name = "FW2.BIN";
    ProcedureWorld world(kStartStep, testPackage);
    world.volume.PutFile(L"E:\\QVR482TN.XFW", "old fixed name");

    FirmwareTransferProc(&world.dialog);

    EXPECT_EQ(world.dialog.Notifications(), (Notifications{{5, 0}}));
    EXPECT_EQ(world.volume.Listing(L'E'), std::vector<std::wstring>{L"FW2.BIN"});
    EXPECT_EQ(world.volume.Contents(L"E:\\FW2.BIN"), AsText(testPackage.firmware.contents));
}

// The rename replaces nothing: a file already under a record name other than the fixed one
// (which no removal reaches) stays as it was, and the transfer ends as a file-access failure
// with the staged copy gone.
TEST(ProcedureFirmwareTransferName, AnObjectUnderTheRecordNameIsNotReplaced)
{
    TestPackage testPackage = StandardPackage();
    testPackage.firmware.name = "FW2.BIN";
    ProcedureWorld world(kStartStep, testPackage);
    world.volume.PutFile(L"E:\\FW2.BIN", "old record name");

    FirmwareTransferProc(&world.dialog);

    EXPECT_EQ(world.dialog.Notifications(), (Notifications{{5, 0}, {16, 0}}));
    EXPECT_EQ(world.volume.Listing(L'E'), std::vector<std::wstring>{L"FW2.BIN"});
    EXPECT_EQ(world.volume.Contents(L"E:\\FW2.BIN"), "old record name");
    EXPECT_EQ(world.log.LinesOf(L"rename failed"),
              std::vector<std::wstring>{L"rename failed path=\"E:\\\\QVR482TN.STG\" to=\"E:\\\\FW2.BIN\" error=183"});
    EXPECT_TRUE(world.tree.EjectRequests().empty());
}

// A rename refused with access denied or a sharing violation is tried five times in all, with
// a wait of 200 ms before each new try and each refusal logged; any other failure is not tried
// again. The last failure is the rename failed line and 16.
TEST(ProcedureFirmwareTransferRename, RefusedRenamesAreTriedAgainAFewTimes)
{
    struct Row {
        const char* name;
        uint32_t error;
        int refusals;  // -1: every try
        Notifications notifications;
        size_t waits;
        size_t refusedLines;
        size_t failedLines;
    };
    const Row rows[] = {
        {"sharing violation, then free", FakeVolume::kErrorSharingViolation, 4, {{5, 0}}, 4, 4, 0},
        {"access denied every time", FakeVolume::kErrorAccessDenied, -1, {{5, 0}, {16, 0}}, 4, 4, 1},
        {"sharing violation every time", FakeVolume::kErrorSharingViolation, -1, {{5, 0}, {16, 0}}, 4, 4, 1},
        {"another error: no retry", FakeVolume::kErrorAlreadyExists, -1, {{5, 0}, {16, 0}}, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProcedureWorld world(kStartStep);
        world.volume.FailRenamesContaining(L"QVR482TN.STG", row.error, row.refusals);

        FirmwareTransferProc(&world.dialog);

        EXPECT_EQ(world.dialog.Notifications(), row.notifications);
        EXPECT_EQ(world.volume.Waits(), std::vector<unsigned>(row.waits, 200u));
        const std::vector<std::wstring> refused = world.log.LinesOf(L"rename refused");
        ASSERT_EQ(refused.size(), row.refusedLines);
        for (size_t k = 0; k < refused.size(); ++k) {
            EXPECT_EQ(refused[k], L"rename refused path=\"E:\\\\QVR482TN.STG\" to=\"E:\\\\QVR482TN.XFW\" error=" +
                                      std::to_wstring(row.error) + L" try=" + std::to_wstring(k + 1));
        }
        EXPECT_EQ(world.log.LinesOf(L"rename failed").size(), row.failedLines);
    }
}

// Names that must never reach the volume: each stops the transfer before the volume is
// touched, with the file-access failure, and leaves no temporary file.
const char* const kUnusableNames[] = {
    "",      "..",        ".",        "A\\B.BIN", "A/B.BIN", "..\\X.BIN", "C:X.BIN", "X.BIN:stream",
    "CON",   "nul.txt",   "COM1",     "LPT9.BIN", "A*B",     "A?B",       "A<B",     "A>B",
    "A\"B",  "A|B",       "X.BIN.",   "X.BIN ",   "A\tB",
    // The staging name: the copy would already bear the name it is to be given.
    "QVR482TN.STG", "qvr482tn.Stg",
};

TEST(ProcedureFirmwareTransferName, UnusableNamesStopBeforeTheVolumeIsTouched)
{
    std::vector<std::string> names(std::begin(kUnusableNames), std::end(kUnusableNames));
    names.push_back(std::string(253, 'F'));  // "E:\" + 253 units + terminator exceeds 256
    for (const std::string& name : names) {
        SCOPED_TRACE("name \"" + name + "\"");
        TestPackage testPackage = StandardPackage();
        testPackage.firmware.name = name;
        ProcedureWorld world(kStartStep, testPackage);
        world.volume.PutFile(L"E:\\QVR482TN.XFW", "old");

        FirmwareTransferProc(&world.dialog);

        EXPECT_EQ(world.dialog.Notifications(), (Notifications{{5, 0}, {16, 0}}));
        EXPECT_EQ(world.volume.Listing(L'E'), std::vector<std::wstring>{L"QVR482TN.XFW"});
        EXPECT_TRUE(world.volume.ShellDeleteCalls().empty());
        EXPECT_EQ(world.volume.VolumeCopyCount(), 0);
        EXPECT_TRUE(world.package.TemporaryFiles().empty());
    }
}

TEST(ProcedureFirmwareTransferName, LongestNameThatFitsIsWritten)
{
    TestPackage testPackage = StandardPackage();
    testPackage.firmware.name = std::string(252, 'F');
    ProcedureWorld world(kStartStep, testPackage);

    FirmwareTransferProc(&world.dialog);

    EXPECT_EQ(world.dialog.Notifications(), (Notifications{{5, 0}}));
    EXPECT_EQ(world.volume.Listing(L'E'), std::vector<std::wstring>{std::wstring(252, L'F')});
}

}  // namespace
