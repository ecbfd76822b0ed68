// The volume pulled at every call of both transfers, under both removal policies: every state
// the device can be left in (every subset of the changes not yet on it, for a small package; a
// seeded sample of them for a package of the shipped sizes), as crash-state explorers of file
// systems enumerate them. For each state the unit starts from it and must take the package's
// bytes or nothing under the names it installs from, and a later run of the update over the
// same unit must complete it.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ProcedureWorld.h"
#include "demo/EmulatedUnit.h"
#include "demo/EmulatedVolume.h"
#include "fakes/FakeDeviceTree.h"
#include "fakes/FakeVolume.h"
#include "fakes/MemoryPackagePlatform.h"
#include "fakes/RecordingWorkerDialog.h"
#include "fakes/TestPackages.h"
#include "procedures/Procedures.h"

namespace {

constexpr wchar_t kUnitLetter = L'E';
constexpr wchar_t kFolderDrive = L'U';
constexpr int kOldVersion = 104;
constexpr int kPackageVersion = 105;
constexpr unsigned kCompleted = 7;  // the completion check: updated, files removed

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// How the unit's volume looks when a run starts.
enum class Start {
    Clean,
    // What earlier runs left: staging leftovers and an old firmware file (the package's own
    // bytes: a run the unit did not take), and at the data transfer an old data folder.
    Leftovers,
};

// One unit over a folder of the fake file services, and the services a transfer uses.
struct UnitWorld {
    // `plugged`: the unit is in when the world begins, having taken nothing of what its volume
    // holds; else it is out, and takes what it finds at its Plug.
    UnitWorld(const TestPackage& testPackage, RemovalPolicy policy, int version,
              const std::vector<WriteBackModel::Object>& volume, bool plugged)
        : package(MakeProgramWithPackage(testPackage))
    {
        files.FlushToHostDisk(false);
        files.AddDrive(kFolderDrive);
        platform.AddFixedDrive(L'C');
        for (const WriteBackModel::Object& object : volume) {
            const std::wstring path = std::wstring{kFolderDrive, L':', L'\\'} + object.path;
            if (object.folder) {
                files.PutFolder(path);
            } else {
                files.PutFile(path, object.bytes);
            }
        }
        EmulatedUnitSetup setup;
        setup.unitLetter = kUnitLetter;
        setup.unitFolder = std::wstring{kFolderDrive, L':'};
        setup.otherFolder = L"O:";
        setup.version = version;
        setup.packageVersion = kPackageVersion;
        setup.plugged = plugged;
        setup.removalPolicy = policy;
        unit = std::make_unique<EmulatedUnit>(platform, storage, setup);
        unitVolume = std::make_unique<EmulatedVolumeServices>(files, *unit);
        dialog = std::make_unique<RecordingWorkerDialog>(AppServices{package, *unit, *unitVolume, log});
    }

    // A worker run on this thread from `step`; the notifications it posted.
    std::vector<unsigned> Run(unsigned (*procedure)(void*), int step)
    {
        dialog->Clear();
        dialog->SetStep(step);
        procedure(dialog.get());
        return dialog->NotificationCodes();
    }

    FakeVolume files;
    HostUnitStorage storage{[this](const std::wstring& path) { return files.HostPath(path); }};
    FakeDeviceTree platform;
    MemoryPackagePlatform package;
    RecordingLog log;
    std::unique_ptr<EmulatedUnit> unit;
    std::unique_ptr<EmulatedVolumeServices> unitVolume;
    std::unique_ptr<RecordingWorkerDialog> dialog;
};

std::vector<WriteBackModel::Object> StartingVolume(const TestPackage& testPackage, Start start)
{
    if (start == Start::Clean) {
        return {};
    }
    std::vector<WriteBackModel::Object> volume;
    const auto file = [&volume](const std::wstring& path, const std::string& bytes) {
        WriteBackModel::Object object;
        object.path = path;
        object.bytes = bytes;
        volume.push_back(object);
    };
    for (const wchar_t* folder : {L"482TN_UP.STG"}) {
        WriteBackModel::Object object;
        object.path = folder;
        object.folder = true;
        volume.push_back(object);
    }
    const std::string firmware = AsText(testPackage.firmware.contents);
    file(L"QVR482TN.STG", firmware.substr(0, firmware.size() / 2));
    file(L"QVR482TN.XFW", firmware);
    file(L"482TN_UP.STG\\" + Wide(testPackage.dataFiles.front().name), "cut");
    return volume;
}

// A moment of the recorded run: the model as a call on the unit's volume left it, with the
// version the unit had then.
struct Moment {
    WriteBackModel model;
    int version = 0;
    std::string where;
};

// The update from the firmware transfer to the completion check, over a unit that is never
// pulled: every call on its volume, as the write-back model saw it.
std::vector<Moment> RecordMoments(const TestPackage& testPackage, RemovalPolicy policy, Start start)
{
    UnitWorld world(testPackage, policy, kOldVersion, StartingVolume(testPackage, start), true);
    std::vector<Moment> moments;
    std::string phase;
    int calls = 0;
    world.unit->SetWriteListener([&](const WriteBackModel& model) {
        moments.push_back(Moment{model, world.unit->State().version, phase + " call " + std::to_string(++calls)});
    });
    phase = "firmware";
    EXPECT_EQ(world.Run(FirmwareTransferProc, 5), (std::vector<unsigned>{5}));
    EXPECT_FALSE(world.unit->State().plugged) << "ejected";
    world.unit->Plug();
    if (start == Start::Leftovers) {
        // An earlier run's data folder, put there after the firmware's re-plug (before it, the
        // unit would have taken it with the new firmware).
        world.files.PutFolder(L"U:\\482TN_UP");
        for (const TestPackageFile& data : testPackage.dataFiles) {
            world.files.PutFile(L"U:\\482TN_UP\\" + Wide(data.name), AsText(data.contents));
        }
        world.unit->VolumeChangedOutside();
    }
    phase = "data";
    EXPECT_EQ(world.Run(DataTransferProc, 9), (std::vector<unsigned>{23}));
    EXPECT_FALSE(world.unit->State().plugged) << "ejected";
    world.unit->Plug();
    EXPECT_EQ(world.unit->State().version, kPackageVersion);
    return moments;
}

std::string Key(const std::vector<WriteBackModel::Object>& objects)
{
    std::ostringstream out;
    for (const WriteBackModel::Object& object : objects) {
        out << std::string(object.path.begin(), object.path.end()) << (object.folder ? "/" : "") << '='
            << std::hash<std::string>()(object.bytes) << ':' << object.bytes.size() << ';';
    }
    return out.str();
}

std::string Describe(const std::vector<WriteBackModel::Object>& objects)
{
    std::ostringstream out;
    for (const WriteBackModel::Object& object : objects) {
        out << ' ' << std::string(object.path.begin(), object.path.end()) << (object.folder ? "\\" : "")
            << (object.torn ? "(torn)" : "");
    }
    return out.str();
}

// The unit starts from `volume`: what it takes must be the package's, and a later run of the
// update over it must complete. Returns the first fault, or nothing.
std::string JudgeState(const TestPackage& testPackage, RemovalPolicy policy, int version,
                       const std::vector<WriteBackModel::Object>& volume)
{
    UnitWorld world(testPackage, policy, version, volume, false);
    world.unit->Plug();
    std::map<std::wstring, std::string> packageData;
    for (const TestPackageFile& file : testPackage.dataFiles) {
        packageData[Wide(file.name)] = AsText(file.contents);
    }
    for (const UnitInstallation& taken : world.unit->Installations()) {
        if (taken.firmware && taken.firmwareBytes != AsText(testPackage.firmware.contents)) {
            return "the unit took a firmware that is not the package's";
        }
        for (const auto& file : taken.dataFiles) {
            const auto found = packageData.find(file.first);
            if (found == packageData.end() || found->second != file.second) {
                return "the unit took a data file that is not the package's: " +
                       std::string(file.first.begin(), file.first.end());
            }
        }
        const std::map<std::wstring, std::string> data(taken.dataFiles.begin(), taken.dataFiles.end());
        if (taken.versionAfter != version && data != packageData) {
            return "the unit took the new version from a data folder that is not the package's whole set";
        }
    }
    // The owner runs the wizard again: the transfers where the unit is still on its old version,
    // then the completion check.
    if (world.unit->State().version < kPackageVersion) {
        const std::vector<unsigned> firmware = world.Run(FirmwareTransferProc, 5);
        if (firmware != std::vector<unsigned>{5} || world.unit->State().plugged) {
            return "a later firmware transfer did not complete (last notification " +
                   std::to_string(firmware.empty() ? 0 : firmware.back()) + ")";
        }
        world.unit->Plug();
        const std::vector<unsigned> data = world.Run(DataTransferProc, 9);
        if (data != std::vector<unsigned>{23} || world.unit->State().plugged) {
            return "a later data transfer did not complete (last notification " +
                   std::to_string(data.empty() ? 0 : data.back()) + ")";
        }
        world.unit->Plug();
    }
    const std::vector<unsigned> completion = world.Run(CompletionCheckProc, 11);
    if (completion != std::vector<unsigned>{kCompleted}) {
        return "a later completion check did not complete (last notification " +
               std::to_string(completion.empty() ? 0 : completion.back()) + ")";
    }
    if (world.unit->State().version != kPackageVersion || !world.files.Listing(kFolderDrive).empty()) {
        return "a later run completed with the unit not updated or files left";
    }
    return std::string();
}

struct Exploration {
    size_t moments = 0;
    size_t states = 0;  // subsets tried
    size_t distinct = 0;
};

// Every subset of each moment's pending changes up to `exhaustiveUpTo` of them; beyond that,
// `sampled` subsets drawn from `seed`, with the empty and the full one.
Exploration Explore(const TestPackage& testPackage, RemovalPolicy policy, Start start, size_t exhaustiveUpTo,
                    size_t sampled, uint64_t seed)
{
    Exploration explored;
    std::mt19937_64 random(seed);
    std::set<std::string> judged;
    for (const Moment& moment : RecordMoments(testPackage, policy, start)) {
        ++explored.moments;
        const size_t n = moment.model.Pending().size();
        std::vector<std::vector<bool>> subsets;
        if (n <= exhaustiveUpTo) {
            for (uint64_t mask = 0; mask < (uint64_t{1} << n); ++mask) {
                std::vector<bool> kept(n);
                for (size_t i = 0; i < n; ++i) {
                    kept[i] = ((mask >> i) & 1) != 0;
                }
                subsets.push_back(kept);
            }
        } else {
            subsets.push_back(std::vector<bool>(n, false));
            subsets.push_back(std::vector<bool>(n, true));
            for (size_t k = 0; k < sampled; ++k) {
                std::vector<bool> kept(n);
                for (size_t i = 0; i < n; ++i) {
                    kept[i] = random() % 2 == 0;
                }
                subsets.push_back(kept);
            }
        }
        for (const std::vector<bool>& kept : subsets) {
            ++explored.states;
            const std::vector<WriteBackModel::Object> volume = moment.model.AfterPull(kept);
            if (!judged.insert(std::to_string(moment.version) + Key(volume)).second) {
                continue;
            }
            ++explored.distinct;
            const std::string fault = JudgeState(testPackage, policy, moment.version, volume);
            if (!fault.empty()) {
                ADD_FAILURE() << RemovalPolicyName(policy) << ", pulled at " << moment.where << ": " << fault
                              << "; the volume held:" << Describe(volume);
                return explored;
            }
        }
    }
    return explored;
}

TestPackage SmallPackage()
{
    TestPackage testPackage;
    testPackage.version = "1.05";
    testPackage.firmware = {"QVR482TN.XFW", PatternBytes(700, 1)};
    testPackage.dataFiles = {{"A.DAT", PatternBytes(64, 2)}, {"B.DAT", PatternBytes(136, 3)}};
    return testPackage;
}

TEST(PulledAtEveryCall, EveryStateOfASmallPackageLeavesThePackagesBytesOrNothing)
{
    for (const RemovalPolicy policy : {RemovalPolicy::QuickRemoval, RemovalPolicy::BetterPerformance}) {
        for (const Start start : {Start::Clean, Start::Leftovers}) {
            const Exploration explored = Explore(SmallPackage(), policy, start, 16, 0, 0);
            // Each call of both transfers is a moment; both policies leave torn states to judge.
            EXPECT_GE(explored.moments, 10u) << RemovalPolicyName(policy);
            std::cout << "[ explored ] " << RemovalPolicyName(policy) << (start == Start::Clean ? " clean" : " leftovers")
                      << ": " << explored.moments << " calls, " << explored.states << " states, " << explored.distinct
                      << " distinct\n";
        }
    }
}

TEST(PulledAtEveryCall, ASampleOfTheStatesOfAPackageOfTheShippedSizes)
{
    for (const RemovalPolicy policy : {RemovalPolicy::QuickRemoval, RemovalPolicy::BetterPerformance}) {
        const Exploration explored = Explore(ShippedSizesPackage(), policy, Start::Leftovers, 6, 6, 20261218);
        EXPECT_GE(explored.moments, 40u) << RemovalPolicyName(policy);
        std::cout << "[ explored ] " << RemovalPolicyName(policy) << " shipped sizes: " << explored.moments << " calls, "
                  << explored.states << " states, " << explored.distinct << " distinct\n";
    }
}

}  // namespace
