// Removal of the update files from the unit's volume, over the fake volume.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fakes/FakeVolume.h"
#include "fakes/RecordingLog.h"
#include "procedures/Cleanup.h"

namespace {

using namespace std::string_literals;

enum class Target { FirmwareFile, DataFolder };

struct CleanupCase {
    const char* name;
    Target target;
    std::vector<std::wstring> files;    // put on drive E: before the call
    std::vector<std::wstring> folders;  // put on drive E: before the call
    int shellFailure;                   // nonzero: the shell answers this
    std::wstring failAttributesOf;      // attribute reads of paths with this fragment fail
    int expectedResult;
    std::vector<std::wstring> expectedSourceLists;  // the shell's calls in order; empty: never called
    std::vector<std::wstring> expectedListing;
    bool shellStopsSilently = false;    // the shell answers 0 and removes nothing
    uint32_t attributeError = FakeVolume::kErrorNotReady;  // of the failing attribute reads
    std::wstring shellFailsFor = L"";   // with shellFailure: only lists holding this fail
    bool stagingRemovalLogged = false;  // the log tells of a staging object removed
};

const std::wstring kFirmwareList = L"E:\\QVR482TN.XFW\0\0"s;
// The data folder is removed under its removal name, after a rename out of the unit's way.
const std::wstring kMovedFolderList = L"E:\\482TN_UP.OLD\0\0"s;
const std::wstring kStagingFileList = L"E:\\QVR482TN.STG\0\0"s;
const std::wstring kStagingFolderList = L"E:\\482TN_UP.STG\0\0"s;

const CleanupCase kCleanupCases[] = {
    {"FirmwareFilePresent", Target::FirmwareFile, {L"E:\\QVR482TN.XFW", L"E:\\OTHER.TXT"}, {}, 0, L"", 0,
     {kFirmwareList}, {L"OTHER.TXT"}},
    {"FirmwareFileAbsent", Target::FirmwareFile, {L"E:\\OTHER.TXT"}, {}, 0, L"", 0, {}, {L"OTHER.TXT"}},
    {"FirmwareUnderAnotherNameStays", Target::FirmwareFile, {L"E:\\QVR482TN.XF2"}, {}, 0, L"", 0, {},
     {L"QVR482TN.XF2"}},
    {"FolderNamedLikeFirmwareRemoved", Target::FirmwareFile, {L"E:\\QVR482TN.XFW\\INNER.BIN"},
     {L"E:\\QVR482TN.XFW"}, 0, L"", 0, {kFirmwareList}, {}},
    {"FirmwareShellFailurePassedOn", Target::FirmwareFile, {L"E:\\QVR482TN.XFW"}, {}, 19, L"", 19, {kFirmwareList},
     {L"QVR482TN.XFW"}},
    // Only "file not found" and "path not found" mean the object is not there; any other failed
    // read (here: the volume is not ready) is passed on and the shell is not asked.
    {"FirmwareAttributesUnreadablePassedOn", Target::FirmwareFile, {L"E:\\QVR482TN.XFW"}, {}, 0,
     L"QVR482TN", 21, {}, {L"QVR482TN.XFW"}},
    {"DataFolderAttributesUnreadablePassedOn", Target::DataFolder, {L"E:\\482TN_UP\\A.DAT"}, {L"E:\\482TN_UP"},
     0, L"482TN_UP", 21, {}, {L"482TN_UP", L"482TN_UP\\A.DAT"}},
    // A drive that has gone answers "path not found" for the object and for its root alike: the
    // root's error is passed on, so the caller cannot report the files as removed.
    {"DriveGoneFirmwarePassesTheRootErrorOn", Target::FirmwareFile, {L"E:\\QVR482TN.XFW"}, {}, 0, L"E:", 3, {},
     {L"QVR482TN.XFW"}, false, 3},
    {"DriveGoneDataFolderPassesTheRootErrorOn", Target::DataFolder, {L"E:\\482TN_UP\\A.DAT"}, {L"E:\\482TN_UP"}, 0,
     L"E:", 3, {}, {L"482TN_UP", L"482TN_UP\\A.DAT"}, false, 3},
    // "Path not found" for an object in the root means its drive letter was gone at that
    // moment, even when the root reads again just after (the unit came back in between).
    {"PathNotFoundInTheRootIsNoAbsence", Target::FirmwareFile, {}, {}, 0, L"E:\\QVR", 3, {}, {}, false, 3},
    {"DriveGoneWithFileNotFoundPassesTheRootErrorOn", Target::FirmwareFile, {}, {}, 0, L"E:", 2, {}, {}, false,
     2},
    {"DataFolderWithFilesRemovedWhole", Target::DataFolder,
     {L"E:\\482TN_UP\\A.DAT", L"E:\\482TN_UP\\SUB\\B.DAT", L"E:\\QVR482TN.XFW"}, {L"E:\\482TN_UP\\SUB"}, 0, L"",
     0, {kMovedFolderList}, {L"QVR482TN.XFW"}},
    {"EmptyDataFolderRemoved", Target::DataFolder, {}, {L"E:\\482TN_UP"}, 0, L"", 0, {kMovedFolderList}, {}},
    {"DataFolderAbsent", Target::DataFolder, {L"E:\\QVR482TN.XFW"}, {}, 0, L"", 0, {}, {L"QVR482TN.XFW"}},
    {"FileNamedLikeDataFolderRemoved", Target::DataFolder, {L"E:\\482TN_UP"}, {}, 0, L"", 0, {kMovedFolderList}, {}},
    {"DataFolderShellFailurePassedOn", Target::DataFolder, {L"E:\\482TN_UP\\A.DAT"}, {L"E:\\482TN_UP"}, 5, L"", 5,
     {kMovedFolderList}, {L"482TN_UP.OLD", L"482TN_UP.OLD\\A.DAT"}},
    // A removal the user cancelled in the shell's window answers 0: it must not count as done.
    {"FirmwareRemovalStoppedWithoutError", Target::FirmwareFile, {L"E:\\QVR482TN.XFW"}, {}, 0, L"",
     kRemovalStopped, {kFirmwareList}, {L"QVR482TN.XFW"}, true},
    {"DataFolderRemovalStoppedWithoutError", Target::DataFolder, {L"E:\\482TN_UP\\A.DAT"}, {L"E:\\482TN_UP"}, 0,
     L"", kRemovalStopped, {kMovedFolderList}, {L"482TN_UP.OLD", L"482TN_UP.OLD\\A.DAT"}, true},
    // A staging file or folder left by a run cut off mid-copy goes after the object, and the
    // log tells support; a staging object that cannot be removed is the result, after the
    // object is gone.
    {"StagingFileRemovedAfterTheFirmware", Target::FirmwareFile, {L"E:\\QVR482TN.XFW", L"E:\\QVR482TN.STG"}, {},
     0, L"", 0, {kFirmwareList, kStagingFileList}, {}, false, FakeVolume::kErrorNotReady, L"", true},
    {"StagingFileAloneRemoved", Target::FirmwareFile, {L"E:\\QVR482TN.STG", L"E:\\482TN_UP.STG"}, {}, 0, L"", 0,
     {kStagingFileList}, {L"482TN_UP.STG"}, false, FakeVolume::kErrorNotReady, L"", true},
    {"StagingFileNotRemovablePassedOn", Target::FirmwareFile, {L"E:\\QVR482TN.XFW", L"E:\\QVR482TN.STG"}, {}, 5,
     L"", 5, {kFirmwareList, kStagingFileList}, {L"QVR482TN.STG"}, false, FakeVolume::kErrorNotReady, L".STG"},
    {"FirmwareNotRemovableLeavesTheStagingFile", Target::FirmwareFile, {L"E:\\QVR482TN.XFW", L"E:\\QVR482TN.STG"},
     {}, 5, L"", 5, {kFirmwareList}, {L"QVR482TN.STG", L"QVR482TN.XFW"}, false, FakeVolume::kErrorNotReady, L".XFW"},
    {"StagingFolderRemovedAfterTheDataFolder", Target::DataFolder,
     {L"E:\\482TN_UP\\A.DAT", L"E:\\482TN_UP.STG\\A.DAT", L"E:\\QVR482TN.STG"}, {L"E:\\482TN_UP", L"E:\\482TN_UP.STG"},
     0, L"", 0, {kMovedFolderList, kStagingFolderList}, {L"QVR482TN.STG"}, false, FakeVolume::kErrorNotReady, L"", true},
    {"StagingFolderAloneRemoved", Target::DataFolder, {L"E:\\482TN_UP.STG\\A.DAT"}, {L"E:\\482TN_UP.STG"}, 0, L"", 0,
     {kStagingFolderList}, {}, false, FakeVolume::kErrorNotReady, L"", true},
    {"StagingFolderNotRemovablePassedOn", Target::DataFolder, {L"E:\\482TN_UP.STG\\A.DAT"},
     {L"E:\\482TN_UP", L"E:\\482TN_UP.STG"}, 5, L"", 5, {kMovedFolderList, kStagingFolderList},
     {L"482TN_UP.STG", L"482TN_UP.STG\\A.DAT"}, false, FakeVolume::kErrorNotReady, L".STG"},
    {"DataFolderNotRemovableLeavesTheStagingFolder", Target::DataFolder, {L"E:\\482TN_UP.STG\\A.DAT"},
     {L"E:\\482TN_UP", L"E:\\482TN_UP.STG"}, 5, L"", 5, {kMovedFolderList},
     {L"482TN_UP.OLD", L"482TN_UP.STG", L"482TN_UP.STG\\A.DAT"},
     false, FakeVolume::kErrorNotReady, L"482TN_UP"},
};

void PrintTo(const CleanupCase& c, std::ostream* os) { *os << c.name; }

class ProcedureCleanup : public testing::TestWithParam<CleanupCase> {};

TEST_P(ProcedureCleanup, RemovesOnlyTheFixedObjectAndPassesTheShellResultOn)
{
    const CleanupCase& c = GetParam();
    FakeVolume volume;
    volume.AddDrive(L'E');
    for (const auto& folder : c.folders) {
        volume.PutFolder(folder);
    }
    for (const auto& file : c.files) {
        volume.PutFile(file, "contents");
    }
    volume.FailShellDeleteWith(c.shellFailure, c.shellFailsFor);
    volume.FailAttributeReadsContaining(c.failAttributesOf, c.attributeError);
    if (c.shellStopsSilently) {
        volume.StopShellDeleteSilently(L"E:");
    }
    int ownerToken = 0;
    WindowHandle owner = &ownerToken;

    RecordingLog log;

    int result = c.target == Target::FirmwareFile ? DeleteFirmwareFile(volume, owner, L'E', log)
                                                  : DeleteDataFolder(volume, owner, L'E', log);

    EXPECT_EQ(result, c.expectedResult);
    auto calls = volume.ShellDeleteCalls();
    ASSERT_EQ(calls.size(), c.expectedSourceLists.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].sourceList, c.expectedSourceLists[i]);
        EXPECT_EQ(calls[i].owner, owner);
    }
    EXPECT_EQ(volume.Listing(L'E'), c.expectedListing);
    // Quoted as the log quotes a text: the backslash doubled.
    const std::wstring stagingPath = c.target == Target::FirmwareFile ? L"E:\\\\QVR482TN.STG" : L"E:\\\\482TN_UP.STG";
    EXPECT_EQ(log.LinesOf(L"staging removed"),
              c.stagingRemovalLogged ? std::vector<std::wstring>{L"staging removed path=\"" + stagingPath + L"\""}
                                     : std::vector<std::wstring>{});
}

INSTANTIATE_TEST_SUITE_P(, ProcedureCleanup, testing::ValuesIn(kCleanupCases),
                         [](const testing::TestParamInfo<CleanupCase>& param) { return std::string(param.param.name); });

// The old data folder is renamed out of the unit's way and removed under that name; a rename
// refused for a moment is tried again, and one that keeps failing leaves the folder in place
// (no removal in place, which a pull could cut part way) and is the result.
TEST(ProcedureCleanupOldDataFolder, IsMovedOutOfTheUnitsWayBeforeItsRemoval)
{
    const std::wstring moved = L"rename E:\\482TN_UP E:\\482TN_UP.OLD";
    const std::wstring removed = L"shell-delete E:\\482TN_UP.OLD";
    struct Row {
        const char* name;
        void (*arrange)(FakeVolume&);
        int result;
        std::vector<std::wstring> calls;  // renames and shell removals, in order
        size_t waits;
        std::vector<std::wstring> listing;
    };
    const Row rows[] = {
        {"moved, then removed", [](FakeVolume&) {}, 0, {moved, removed}, 0, {}},
        {"a removal name a pull left goes first",
         [](FakeVolume& v) {
             v.PutFolder(L"E:\\482TN_UP.OLD");
             v.PutFile(L"E:\\482TN_UP.OLD\\X.DAT", "x");
         },
         0, {removed, moved, removed}, 0, {}},
        {"refused twice, then moved",
         [](FakeVolume& v) { v.FailRenamesContaining(L"482TN_UP.OLD", FakeVolume::kErrorSharingViolation, 2); }, 0,
         {moved, moved, moved, removed}, 2, {}},
        {"refused every time: left in place",
         [](FakeVolume& v) { v.FailRenamesContaining(L"482TN_UP.OLD", FakeVolume::kErrorAccessDenied); }, 5,
         {moved, moved, moved, moved, moved}, 4, {L"482TN_UP", L"482TN_UP\\A.DAT"}},
        {"write-protected: not tried again, left in place",
         [](FakeVolume& v) { v.FailRenamesContaining(L"482TN_UP.OLD", 19); }, 19, {moved}, 0,
         {L"482TN_UP", L"482TN_UP\\A.DAT"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeVolume volume;
        volume.AddDrive(L'E');
        volume.PutFolder(L"E:\\482TN_UP");
        volume.PutFile(L"E:\\482TN_UP\\A.DAT", "a");
        row.arrange(volume);
        RecordingLog log;

        EXPECT_EQ(DeleteDataFolder(volume, nullptr, L'E', log), row.result);

        std::vector<std::wstring> calls;
        for (const std::wstring& call : volume.Calls()) {
            if (call.rfind(L"rename ", 0) == 0 || call.rfind(L"shell-delete ", 0) == 0) {
                calls.push_back(call);
            }
        }
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(volume.Waits(), std::vector<unsigned>(row.waits, 200u));
        EXPECT_EQ(volume.Listing(L'E'), row.listing);
        EXPECT_EQ(log.LinesOf(L"rename failed").size(), row.result != 0 ? 1u : 0u);
    }
}

// The leftovers alone, before a transfer's free-space test: each staging name, logged, and
// whether anything went; the old folder and the firmware file stay.
TEST(ProcedureCleanupStaging, RemovesOnlyTheLeftoversAndTellsWhetherAnyWent)
{
    FakeVolume volume;
    volume.AddDrive(L'E');
    volume.PutFile(L"E:\\QVR482TN.XFW", "old");
    volume.PutFolder(L"E:\\482TN_UP");
    RecordingLog log;
    bool removed = true;
    EXPECT_EQ(DeleteFirmwareStaging(volume, nullptr, L'E', removed, log), 0);
    EXPECT_FALSE(removed);
    EXPECT_EQ(DeleteDataStaging(volume, nullptr, L'E', removed, log), 0);
    EXPECT_FALSE(removed);

    volume.PutFile(L"E:\\QVR482TN.STG", "cut");
    volume.PutFolder(L"E:\\482TN_UP.STG");
    volume.PutFolder(L"E:\\482TN_UP.OLD");
    EXPECT_EQ(DeleteFirmwareStaging(volume, nullptr, L'E', removed, log), 0);
    EXPECT_TRUE(removed);
    EXPECT_EQ(DeleteDataStaging(volume, nullptr, L'E', removed, log), 0);
    EXPECT_TRUE(removed);
    EXPECT_EQ(volume.Listing(L'E'), (std::vector<std::wstring>{L"482TN_UP", L"QVR482TN.XFW"}));
    EXPECT_EQ(log.LinesOf(L"staging removed"),
              (std::vector<std::wstring>{L"staging removed path=\"E:\\\\QVR482TN.STG\"",
                                         L"staging removed path=\"E:\\\\482TN_UP.STG\"",
                                         L"staging removed path=\"E:\\\\482TN_UP.OLD\""}));
}

TEST(ProcedureCleanupDrive, UsesTheGivenDriveLetterOnly)
{
    FakeVolume volume;
    volume.AddDrive(L'E');
    volume.AddDrive(L'G');
    volume.PutFile(L"E:\\QVR482TN.XFW", "e");
    volume.PutFile(L"G:\\QVR482TN.XFW", "g");
    volume.PutFolder(L"E:\\482TN_UP");
    volume.PutFolder(L"G:\\482TN_UP");

    EXPECT_EQ(DeleteFirmwareFile(volume, nullptr, L'G'), 0);
    EXPECT_EQ(DeleteDataFolder(volume, nullptr, L'G'), 0);

    EXPECT_TRUE(volume.Listing(L'G').empty());
    EXPECT_EQ(volume.Listing(L'E'), (std::vector<std::wstring>{L"482TN_UP", L"QVR482TN.XFW"}));
}

}  // namespace
