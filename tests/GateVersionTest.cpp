// The version gate of every worker over the fake device tree and an in-memory package: what each
// worker posts and writes, in order, for each outcome, and which way it compares the versions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device/VersionGate.h"
#include "fakes/FakeDeviceTree.h"
#include "fakes/FakeVolume.h"
#include "fakes/MemoryPackagePlatform.h"
#include "fakes/RecordingWorkerDialog.h"
#include "fakes/TestPackages.h"

namespace {

using Event = RecordingWorkerDialog::Event;
using Kind = RecordingWorkerDialog::Kind;
using Events = std::vector<Event>;

Event P(unsigned code, int value = 0) { return {Kind::Progress, code, value}; }
Event NextOff() { return {Kind::EnableNext, 0, 0}; }
Event Drive(wchar_t letter) { return {Kind::SetDrive, letter, 0}; }
Event DriveText(wchar_t letter) { return {Kind::SetDriveText, letter, 0}; }
Event Step(int step) { return {Kind::SetStep, step, 0}; }

std::string EventText(const Events& events)
{
    std::string text;
    for (const Event& e : events) {
        text += "(" + std::to_string(static_cast<int>(e.kind)) + "," + std::to_string(e.value) + "," +
                std::to_string(e.detail) + ")";
    }
    return text;
}

// The package the gate reads: its version record, or a failure of record 0 or record 1.
enum class Package { Good, Record0Fails, Record1Missing };

struct GateCase {
    const char* name;
    GateWorker worker;
    std::function<void(FakeDeviceTree&)> build;
    std::string packageVersion;
    Package package;
    bool goesOn;
    Events events;
};

std::function<void(FakeDeviceTree&)> UnitOnE(const std::wstring& revision, const std::wstring& product = L"QVR-482TN")
{
    return [=](FakeDeviceTree& tree) {
        tree.AddFixedDrive(L'C');
        tree.AddUnit(L'E', product, revision);
    };
}

void NoUnit(FakeDeviceTree& tree)
{
    tree.AddFixedDrive(L'C');
    tree.AddUsbStick(L'F');
}

void OtherProductThenUnit(FakeDeviceTree& tree)
{
    tree.AddOtherMakerProduct();
    tree.AddUnit(L'G', L"QVR-482TN", L"0104");
}

void UnitThenOtherProduct(FakeDeviceTree& tree)
{
    tree.AddUnit(L'G', L"QVR-482TN", L"0104");
    tree.AddOtherMakerProduct();
    tree.AddUsbStick(L'E');
}

TEST(GateVersion, PostsAndWritesWhatEachWorkerNeeds)
{
    const GateWorker check = GateWorker::ConnectionCheck;
    const GateWorker firmware = GateWorker::FirmwareTransfer;
    const GateWorker data = GateWorker::DataTransfer;
    const GateWorker completion = GateWorker::CompletionCheck;
    const Package good = Package::Good;
    const GateCase cases[] = {
        // Connection check: 0, then 1 once found; step 4 before notification 4.
        {"check: package newer", check, UnitOnE(L"0104"), "1.05", good, false, {P(0), P(1), Step(4), P(4)}},
        {"check: same version", check, UnitOnE(L"0105"), "1.05", good, false, {P(0), P(1), P(13)}},
        {"check: 2.01 above 200", check, UnitOnE(L"0200"), "2.01", good, false, {P(0), P(1), Step(4), P(4)}},
        {"check: 2.01 same as 201", check, UnitOnE(L"0201"), "2.01", good, false, {P(0), P(1), P(13)}},
        {"check: device newer", check, UnitOnE(L"0300"), "2.01", good, false, {P(0), P(1), P(13)}},
        {"check: revision without digits is version 0", check, UnitOnE(L"ABCD"), "0.01", good, false,
         {P(0), P(1), Step(4), P(4)}},
        {"check: not found", check, NoUnit, "1.05", good, false, {P(0), P(9)}},
        {"check: another product stops the scan", check, OtherProductThenUnit, "1.05", good, false, {P(0), P(12)}},
        {"check: another product met on a letter before the unit's", check, UnitThenOtherProduct, "1.05", good, false,
         {P(0), P(12)}},
        {"check: unit's letter accepted before another product is met", check,
         [](FakeDeviceTree& tree) {
             tree.AddUnit(L'E', L"QVR-482TN", L"0104");
             tree.AddOtherMakerProduct();
             tree.AddUsbStick(L'G');
         },
         "1.05", good, false, {P(0), P(1), Step(4), P(4)}},
        {"check: sibling model", check, UnitOnE(L"0104", L"QVR-482+"), "1.05", good, false, {P(0), P(1), P(12)}},
        {"check: other model of the unit's identity", check, UnitOnE(L"0104", L"QVR-482TN2"), "1.05", good, false,
         {P(0), P(1), P(12)}},
        {"check: record 0 unreadable", check, UnitOnE(L"0104"), "1.05", Package::Record0Fails, false,
         {P(0), P(1), P(10, 101)}},
        {"check: record 1 missing", check, UnitOnE(L"0104"), "1.05", Package::Record1Missing, false,
         {P(0), P(1), P(10, 110)}},
        // Firmware transfer: Next off and 5 first; drive fields set once the model passes.
        {"firmware: package newer", firmware, UnitOnE(L"0104"), "1.05", good, true,
         {NextOff(), P(5), Drive(L'E'), DriveText(L'E')}},
        {"firmware: same version", firmware, UnitOnE(L"0105"), "1.05", good, false,
         {NextOff(), P(5), Drive(L'E'), DriveText(L'E'), P(13)}},
        {"firmware: 2.01 above 200", firmware, UnitOnE(L"0200"), "2.01", good, true,
         {NextOff(), P(5), Drive(L'E'), DriveText(L'E')}},
        {"firmware: 2.01 same as 201", firmware, UnitOnE(L"0201"), "2.01", good, false,
         {NextOff(), P(5), Drive(L'E'), DriveText(L'E'), P(13)}},
        {"firmware: not found", firmware, NoUnit, "1.05", good, false, {NextOff(), P(5), P(11)}},
        {"firmware: another product met first hides the unit", firmware, OtherProductThenUnit, "1.05", good, false,
         {NextOff(), P(5), P(11)}},
        {"firmware: another product's letters skipped", firmware, UnitThenOtherProduct, "1.05", good, true,
         {NextOff(), P(5), Drive(L'G'), DriveText(L'G')}},
        {"firmware: sibling model", firmware, UnitOnE(L"0104", L"QVR-482+"), "1.05", good, false,
         {NextOff(), P(5), P(12)}},
        {"firmware: record 0 unreadable", firmware, UnitOnE(L"0104"), "1.05", Package::Record0Fails, false,
         {NextOff(), P(5), Drive(L'E'), DriveText(L'E'), P(10, 101)}},
        {"firmware: record 1 missing", firmware, UnitOnE(L"0104"), "1.05", Package::Record1Missing, false,
         {NextOff(), P(5), Drive(L'E'), DriveText(L'E'), P(10, 110)}},
        // Data transfer: like the firmware transfer with 23.
        {"data: package newer", data, UnitOnE(L"0104"), "1.05", good, true,
         {NextOff(), P(23), Drive(L'E'), DriveText(L'E')}},
        {"data: same version", data, UnitOnE(L"0105"), "1.05", good, false,
         {NextOff(), P(23), Drive(L'E'), DriveText(L'E'), P(13)}},
        {"data: 2.01 above 200", data, UnitOnE(L"0200"), "2.01", good, true,
         {NextOff(), P(23), Drive(L'E'), DriveText(L'E')}},
        {"data: 2.01 same as 201", data, UnitOnE(L"0201"), "2.01", good, false,
         {NextOff(), P(23), Drive(L'E'), DriveText(L'E'), P(13)}},
        {"data: not found", data, NoUnit, "1.05", good, false, {NextOff(), P(23), P(11)}},
        {"data: another product's letters skipped", data, UnitThenOtherProduct, "1.05", good, true,
         {NextOff(), P(23), Drive(L'G'), DriveText(L'G')}},
        {"data: sibling model", data, UnitOnE(L"0104", L"QVR-482+"), "1.05", good, false, {NextOff(), P(23), P(12)}},
        {"data: record 1 missing", data, UnitOnE(L"0104"), "1.05", Package::Record1Missing, false,
         {NextOff(), P(23), Drive(L'E'), DriveText(L'E'), P(10, 110)}},
        // Completion check: silent start, drive letter only, the device must have reached the package.
        {"completion: device reached the package", completion, UnitOnE(L"0105"), "1.05", good, true, {Drive(L'E')}},
        {"completion: device not there yet", completion, UnitOnE(L"0104"), "1.05", good, false, {Drive(L'E'), P(8)}},
        {"completion: 201 reached 2.01", completion, UnitOnE(L"0201"), "2.01", good, true, {Drive(L'E')}},
        {"completion: 200 below 2.01", completion, UnitOnE(L"0200"), "2.01", good, false, {Drive(L'E'), P(8)}},
        {"completion: device beyond the package", completion, UnitOnE(L"0300"), "2.01", good, true, {Drive(L'E')}},
        {"completion: not found posts nothing", completion, NoUnit, "1.05", good, false, {}},
        {"completion: another product's letters skipped", completion, UnitThenOtherProduct, "1.04", good, true,
         {Drive(L'G')}},
        {"completion: sibling model", completion, UnitOnE(L"0105", L"QVR-482+"), "1.05", good, false, {P(12)}},
        {"completion: record 0 unreadable", completion, UnitOnE(L"0105"), "1.05", Package::Record0Fails, false,
         {Drive(L'E'), P(10, 101)}},
        {"completion: record 1 missing", completion, UnitOnE(L"0105"), "1.05", Package::Record1Missing, false,
         {Drive(L'E'), P(19, 110)}},
    };
    for (const GateCase& c : cases) {
        FakeDeviceTree tree;
        c.build(tree);
        MemoryPackagePlatform package;
        if (c.package == Package::Record1Missing) {
            package.SetProgramFile(MakeProgramWithRecords({BytesOf("3")}));
        } else {
            TestPackage contents;
            contents.version = c.packageVersion;
            package.SetProgramFile(MakeProgramWithPackage(contents));
            package.SetOpenFails(c.package == Package::Record0Fails);
        }
        FakeVolume volume;
        RecordingWorkerDialog dialog(AppServices{package, tree, volume}, 3);

        EXPECT_EQ(RunVersionGate(dialog, c.worker), c.goesOn) << c.name;
        EXPECT_EQ(dialog.Events(), c.events) << c.name << ": " << EventText(dialog.Events());
        EXPECT_EQ(tree.OpenDeviceLists(), 0) << c.name;
        EXPECT_EQ(package.OpenFileCount(), 0) << c.name;
        EXPECT_TRUE(package.TemporaryFiles().empty()) << c.name;
    }
}

}  // namespace
