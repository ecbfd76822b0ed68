// ConnectionCheckProc end to end on worker threads, over the fake device tree and an in-memory
// package: the notification sequence of every outcome, and the step written before notification 4.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/DriveScan.h"
#include "fakes/FakeDeviceTree.h"
#include "fakes/FakeVolume.h"
#include "fakes/MemoryPackagePlatform.h"
#include "fakes/RecordingWorkerDialog.h"
#include "fakes/TestPackages.h"
#include "procedures/Procedures.h"

namespace {

using Kind = RecordingWorkerDialog::Kind;
using Notifications = std::vector<std::pair<unsigned, int32_t>>;

// Must differ from 4, the step a passing check writes, so that an untouched step can be told from
// a written one.
constexpr int kStepChecking = 3;  // OnNext sets it before starting the procedure

// The procedure gets a thread of its own, but the caller blocks until it ends. The join comes
// before exitCode is read, which makes the by-reference captures valid and the read free of a
// race.
unsigned RunOnWorkerThread(WorkerProc proc, IWorkerDialog& dialog)
{
    // A nonzero start value, so a result that was never assigned cannot pass for the expected 0.
    unsigned exitCode = 12345;
    std::thread worker([&] { exitCode = proc(&dialog); });
    worker.join();
    return exitCode;
}

// One row of the table: build fills an empty device tree, and notifications lists the exact
// sequence expected as pairs of code and value. The list must not be empty, because the test reads
// its last entry to tell success from failure.
struct CheckCase {
    const char* name;
    std::function<void(FakeDeviceTree&)> build;
    std::string packageVersion;
    bool packageOpens;
    Notifications notifications;
};

TEST(WorkerConnectionCheck, PostsTheSequenceOfEachOutcome)
{
    // The version rows hold the package at "1.05" and vary the device text: "0104" is older and
    // ends in 4, while "0105" and "0106" both end in 13. Order matters in the rows with another
    // product: met before the unit it gives 12 straight after 0, met after the unit's drive it
    // changes nothing.
    const CheckCase cases[] = {
        {"unit found, right model, package newer",
         [](FakeDeviceTree& t) { t.AddFixedDrive(L'C'); t.AddUnit(L'E', L"QVR-482TN", L"0104"); }, "1.05", true,
         {{0, 0}, {1, 0}, {4, 0}}},
        {"another product of the maker attached with the unit",
         [](FakeDeviceTree& t) { t.AddFixedDrive(L'C'); t.AddOtherMakerProduct(); t.AddUnit(L'E'); }, "1.05", true,
         {{0, 0}, {12, 0}}},
        {"unit's drive accepted before another product is met",
         [](FakeDeviceTree& t) { t.AddUnit(L'E'); t.AddOtherMakerProduct(L'F'); }, "1.05", true,
         {{0, 0}, {1, 0}, {4, 0}}},
        {"unit not attached", [](FakeDeviceTree& t) { t.AddFixedDrive(L'C'); t.AddUsbStick(L'E'); }, "1.05", true,
         {{0, 0}, {9, 0}}},
        {"unit attached without a drive letter", [](FakeDeviceTree& t) { t.AddFixedDrive(L'C'); t.AddUnit(0); }, "1.05",
         true, {{0, 0}, {9, 0}}},
        {"sibling model", [](FakeDeviceTree& t) { t.AddUnit(L'E', L"QVR-482+", L"0104"); }, "1.05", true,
         {{0, 0}, {1, 0}, {12, 0}}},
        {"package unreadable", [](FakeDeviceTree& t) { t.AddUnit(L'E', L"QVR-482TN", L"0104"); }, "1.05", false,
         {{0, 0}, {1, 0}, {10, 101}}},
        {"same version", [](FakeDeviceTree& t) { t.AddUnit(L'E', L"QVR-482TN", L"0105"); }, "1.05", true,
         {{0, 0}, {1, 0}, {13, 0}}},
        {"device newer", [](FakeDeviceTree& t) { t.AddUnit(L'E', L"QVR-482TN", L"0106"); }, "1.05", true,
         {{0, 0}, {1, 0}, {13, 0}}},
    };
    for (const CheckCase& c : cases) {
        // Fakes are rebuilt for every row, so recorded events and open list counts cannot carry
        // over from the previous one.
        FakeDeviceTree tree;
        c.build(tree);
        TestPackage contents;
        contents.version = c.packageVersion;
        MemoryPackagePlatform package(MakeProgramWithPackage(contents));
        package.SetOpenFails(!c.packageOpens);
        FakeVolume volume;
        RecordingWorkerDialog dialog(AppServices{package, tree, volume}, kStepChecking);

        EXPECT_EQ(RunOnWorkerThread(ConnectionCheckProc, dialog), 0u) << c.name;
        EXPECT_EQ(dialog.Notifications(), c.notifications) << c.name;

        const bool passed = c.notifications.back().first == 4;
        EXPECT_EQ(dialog.Step(), passed ? 4 : kStepChecking) << c.name;
        // Everything recorded that is not a Progress event counts as a write, so an unexpected
        // kind of dialog change also fails the row.
        std::vector<RecordingWorkerDialog::Event> writes;
        for (const auto& event : dialog.Events()) {
            if (event.kind != Kind::Progress) {
                writes.push_back(event);
            }
        }
        // The only write is the step, on success; no drive field, no Next change.
        if (passed) {
            // ASSERT rather than EXPECT because writes[0] is indexed next; a failure here ends the
            // whole test, leaving later rows unrun.
            ASSERT_EQ(writes.size(), 1u) << c.name;
            EXPECT_EQ(writes[0].kind, Kind::SetStep) << c.name;
            const auto events = dialog.Events();
            // With 0, 1, the step and 4 recorded in that order there are four events, and index 4
            // - 2 = 2 is the step.
            EXPECT_EQ(events[events.size() - 2].kind, Kind::SetStep) << c.name << ": step 4 is set right before 4";
        } else {
            EXPECT_TRUE(writes.empty()) << c.name;
        }
        EXPECT_EQ(dialog.Drive(), L'\0') << c.name;
        // Checked on every outcome, so a path that stops early must also release its device lists.
        EXPECT_EQ(tree.OpenDeviceLists(), 0) << c.name;
    }
}

// Several checks and the user-interface thread's presence scans at once share only the
// platform: each gets the full answer.
TEST(WorkerConnectionCheck, ConcurrentChecksAndScansShareNothing)
{
    FakeDeviceTree tree;
    tree.AddFixedDrive(L'C');
    tree.AddUsbStick(L'D');
    // Both units carry the same version text, so only the drive letter shows which was chosen. F
    // is added first, yet the scans below expect E.
    tree.AddUnit(L'F', L"QVR-482TN", L"0104", UnitLayout::Grandchild);
    tree.AddUnit(L'E', L"QVR-482TN", L"0104");
    MemoryPackagePlatform package(MakeProgramWithPackage(TestPackage{}));
    FakeVolume volume;

    constexpr int kWorkers = 4;
    std::vector<std::unique_ptr<RecordingWorkerDialog>> dialogs;
    for (int i = 0; i < kWorkers; ++i) {
        dialogs.push_back(std::make_unique<RecordingWorkerDialog>(AppServices{package, tree, volume}, kStepChecking));
    }
    std::vector<std::thread> threads;
    // Each lambda holds a reference to an element of dialogs, so that vector must be completely
    // filled before the first thread starts and must not grow while they run.
    for (auto& dialog : dialogs) {
        threads.emplace_back([&dialog] { ConnectionCheckProc(dialog.get()); });
    }
    std::vector<DriveScanResult> scans;
    // Runs on the test's own thread while the workers may still be busy; nothing forces an
    // overlap, and repeating the scan makes one more likely.
    for (int i = 0; i < 20; ++i) {
        scans.push_back(ScanDrivesForDevice(tree, true));
    }
    // Joining must precede the checks below, which read what the workers recorded, and destroying
    // a thread still joinable would terminate the program.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& dialog : dialogs) {
        EXPECT_EQ(dialog->Notifications(), (Notifications{{0, 0}, {1, 0}, {4, 0}}));
        EXPECT_EQ(dialog->Step(), 4);
    }
    for (const DriveScanResult& scan : scans) {
        EXPECT_EQ(scan.outcome, ScanOutcome::Found);
        EXPECT_EQ(scan.drive, L'E');
        EXPECT_EQ(scan.versionText, L"0104");
    }
    // One tree served all four checks and twenty scans, so a single list left open by any of them
    // shows up here.
    EXPECT_EQ(tree.OpenDeviceLists(), 0);
}

}  // namespace
