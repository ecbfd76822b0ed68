// One complete update over the fakes, each procedure on a worker thread of its own:
// firmware transfer, eject, re-plug, data transfer, eject, re-plug with the new version,
// completion check. The dialog's part between the workers is played by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ProcedureWorld.h"
#include "procedures/Procedures.h"

namespace {

void RunWorker(WorkerProc procedure, RecordingWorkerDialog& dialog)
{
    std::thread worker([&] { EXPECT_EQ(procedure(&dialog), 0u); });
    worker.join();
}

TEST(ProcedureUpdateRoad, FirmwareThenDataThenCompletionLeavesNothingBehind)
{
    const TestPackage testPackage = ShippedSizesPackage();
    ProcedureWorld world(5, testPackage, L"0104");

    RunWorker(FirmwareTransferProc, world.dialog);
    EXPECT_EQ(world.dialog.Notifications(), (Notifications{{5, 0}}));
    EXPECT_EQ(world.dialog.Step(), 7);
    EXPECT_FALSE(world.tree.Unit(world.unit).plugged) << "the accepted eject takes the unit away";
    EXPECT_EQ(world.volume.Listing(L'E'), std::vector<std::wstring>{L"QVR482TN.XFW"});
    EXPECT_EQ(world.volume.Contents(L"E:\\QVR482TN.XFW"), AsText(testPackage.firmware.contents));
    EXPECT_TRUE(world.package.TemporaryFiles().empty());

    // Re-plugged: the dialog moves to step 8 on the arrival, and Next starts the data transfer.
    world.tree.Plug(world.unit);
    world.dialog.SetStep(9);
    RunWorker(DataTransferProc, world.dialog);
    EXPECT_EQ(world.dialog.Notifications(), (Notifications{{5, 0}, {23, 0}}));
    EXPECT_EQ(world.dialog.Step(), 11);
    EXPECT_FALSE(world.tree.Unit(world.unit).plugged);
    std::vector<std::wstring> expected = {L"482TN_UP", L"QVR482TN.XFW"};
    for (const auto& file : testPackage.dataFiles) {
        const std::wstring path = L"482TN_UP\\" + std::wstring(file.name.begin(), file.name.end());
        expected.push_back(path);
        EXPECT_EQ(world.volume.Contents(L"E:\\" + path), AsText(file.contents)) << file.name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(world.volume.Listing(L'E'), expected);
    EXPECT_TRUE(world.package.TemporaryFiles().empty());

    // The unit installs the update and comes back with the package's version.
    world.tree.SetRevision(world.unit, L"0105");
    world.tree.Plug(world.unit);
    RunWorker(CompletionCheckProc, world.dialog);
    EXPECT_EQ(world.dialog.Notifications(), (Notifications{{5, 0}, {23, 0}, {7, 0}}));
    EXPECT_TRUE(world.volume.Listing(L'E').empty());
    EXPECT_TRUE(world.package.TemporaryFiles().empty());
}

}  // namespace
