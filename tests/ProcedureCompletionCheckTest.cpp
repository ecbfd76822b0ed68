// The completion check: the unit's version decides, and the update files are removed only
// when the update has taken effect.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "ProcedureWorld.h"
#include "procedures/Cleanup.h"
#include "procedures/Procedures.h"

namespace {

constexpr int kStep = 11;
const std::vector<std::wstring> kUpdateFiles = {L"482TN_UP", L"482TN_UP\\A.DAT", L"QVR482TN.XFW"};

struct CompletionCase {
    const char* name;
    const wchar_t* revision;  // what the re-plugged unit reports; the package holds 1.05
    void (*arrange)(ProcedureWorld&);
    Notifications notifications;
    std::vector<std::wstring> listing;
    size_t shellDeletes;
};

void Nothing(ProcedureWorld&) {}

const CompletionCase kCompletionCases[] = {
    {"VersionEqualToPackage", L"0105", Nothing, {{7, 0}}, {}, 2},
    {"VersionHigherThanPackage", L"0106", Nothing, {{7, 0}}, {}, 2},
    {"VersionLowerThanPackage", L"0104", Nothing, {{8, 0}}, kUpdateFiles, 0},
    {"FirmwareFileAlreadyGone", L"0105",
     [](ProcedureWorld& w) { std::filesystem::remove(w.volume.HostPath(L"E:\\QVR482TN.XFW")); }, {{7, 0}}, {}, 1},
    {"NothingLeftToRemove", L"0105",
     [](ProcedureWorld& w) {
         std::filesystem::remove(w.volume.HostPath(L"E:\\QVR482TN.XFW"));
         std::filesystem::remove_all(w.volume.HostPath(L"E:\\482TN_UP"));
     },
     {{7, 0}}, {}, 0},
    {"FirmwareFileNotRemovable", L"0105", [](ProcedureWorld& w) { w.volume.FailShellDeleteWith(5, L"QVR482TN"); },
     {{21, 5}}, kUpdateFiles, 1},
    {"DataFolderNotRemovable", L"0105", [](ProcedureWorld& w) { w.volume.FailShellDeleteWith(32, L"482TN_UP"); },
     {{21, 32}}, {L"482TN_UP.OLD", L"482TN_UP.OLD\\A.DAT"}, 2},
    {"FirmwareRemovalCancelled", L"0105", [](ProcedureWorld& w) { w.volume.StopShellDeleteSilently(L"QVR482TN"); },
     {{21, kRemovalStopped}}, kUpdateFiles, 1},
    // The volume became unreadable after the gate: the files cannot be shown gone, so no "completed".
    {"VolumeUnreadableAtCleanup", L"0105",
     [](ProcedureWorld& w) { w.volume.FailAttributeReadsContaining(L"E:\\Q", FakeVolume::kErrorNotReady); },
     {{21, int(FakeVolume::kErrorNotReady)}}, kUpdateFiles, 0},
    // The unit dropped off the bus after the gate: its drive letter answers "path not found" for
    // every path, its root included. The files stay, so no "completed".
    {"DriveGoneAfterTheGate", L"0105",
     [](ProcedureWorld& w) { w.volume.FailAttributeReadsContaining(L"E:", kErrorPathNotFound); },
     {{21, int(kErrorPathNotFound)}}, kUpdateFiles, 0},
    {"UnitNotFound", L"0105", [](ProcedureWorld& w) { w.tree.Unplug(w.unit); }, {}, kUpdateFiles, 0},
    {"OtherModel", L"0105", [](ProcedureWorld& w) { w.tree.SetProduct(w.unit, L"QVR-482+"); }, {{12, 0}},
     kUpdateFiles, 0},
};

void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

class ProcedureCompletionCheck : public testing::TestWithParam<CompletionCase> {};

TEST_P(ProcedureCompletionCheck, RemovesTheUpdateFilesOnlyWhenTheUpdateTookEffect)
{
    const CompletionCase& c = GetParam();
    ProcedureWorld world(kStep, StandardPackage(), c.revision);
    world.volume.PutFile(L"E:\\QVR482TN.XFW", "firmware");
    world.volume.PutFolder(L"E:\\482TN_UP");
    world.volume.PutFile(L"E:\\482TN_UP\\A.DAT", "data");
    c.arrange(world);

    EXPECT_EQ(CompletionCheckProc(&world.dialog), 0u);

    EXPECT_EQ(world.dialog.Notifications(), c.notifications);
    EXPECT_EQ(world.dialog.Step(), kStep);
    EXPECT_EQ(world.volume.Listing(L'E'), c.listing);
    EXPECT_EQ(world.volume.ShellDeleteCalls().size(), c.shellDeletes);
    EXPECT_TRUE(world.package.TemporaryFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(, ProcedureCompletionCheck, testing::ValuesIn(kCompletionCases),
                         [](const testing::TestParamInfo<CompletionCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(ProcedureCompletionCheckRepeat, ASecondRunAfterACompleteOneReportsCompletionAgain)
{
    ProcedureWorld world(kStep, StandardPackage(), L"0105");
    world.volume.PutFile(L"E:\\QVR482TN.XFW", "firmware");
    world.volume.PutFolder(L"E:\\482TN_UP");

    CompletionCheckProc(&world.dialog);
    CompletionCheckProc(&world.dialog);

    EXPECT_EQ(world.dialog.Notifications(), (Notifications{{7, 0}, {7, 0}}));
    EXPECT_TRUE(world.volume.Listing(L'E').empty());
}

}  // namespace
