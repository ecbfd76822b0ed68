#pragma once
// One unit on drive E:, its volume, a program file with a package, and a recording dialog:
// the world the update procedures run in for the native tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fakes/FakeDeviceTree.h"
#include "fakes/FakeVolume.h"
#include "fakes/MemoryPackagePlatform.h"
#include "fakes/RecordingLog.h"
#include "fakes/RecordingWorkerDialog.h"
#include "fakes/TestPackages.h"

inline std::vector<uint8_t> PatternBytes(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = uint8_t(seed + i * 31 + (i >> 8));
    }
    return bytes;
}

inline std::string AsText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Firmware of 1000 bytes and three data files of the package's usual small sizes.
inline TestPackage StandardPackage()
{
    TestPackage testPackage;
    testPackage.version = "1.05";
    testPackage.firmware = {"QVR482TN.XFW", PatternBytes(1000, 1)};
    testPackage.dataFiles = {{"A.DAT", PatternBytes(64, 2)}, {"B.DAT", PatternBytes(136, 3)}, {"C.DAT", PatternBytes(100, 4)}};
    return testPackage;
}

// A package of the shipped package's sizes: a firmware image of 213,700 bytes and 22 data files.
inline TestPackage ShippedSizesPackage()
{
    static const size_t kDataSizes[] = {64,  136, 100, 208, 136, 190, 64,  64,  208, 226,    190,
                                        190, 154, 136, 118, 460, 226, 478, 442, 220928, 738, 256};
    TestPackage testPackage;
    testPackage.version = "1.05";
    testPackage.firmware = {"QVR482TN.XFW", PatternBytes(213700, 1)};
    for (size_t i = 0; i < sizeof(kDataSizes) / sizeof(kDataSizes[0]); ++i) {
        const size_t k = i + 1;
        // Name lengths as shipped: 9 units for files 1 to 19, 7 for file 20, 10 for 21 and 22.
        std::string name = k <= 19 ? "JIS" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".DAT"
                           : k == 20 ? "BIG.BIN"
                                     : "TABLE" + std::to_string(k - 20) + ".DAT";
        testPackage.dataFiles.push_back({name, PatternBytes(kDataSizes[i], uint8_t(k))});
    }
    return testPackage;
}

struct ProcedureWorld {
    static constexpr wchar_t kDrive = L'E';

    explicit ProcedureWorld(int initialStep, const TestPackage& testPackage = StandardPackage(),
                            const std::wstring& revision = L"0104")
        : package(MakeProgramWithPackage(testPackage)),
          unit(tree.AddUnit(kDrive, L"QVR-482TN", revision)),
          dialog(AppServices{package, tree, volume, log}, initialStep)
    {
        volume.AddDrive(kDrive);
    }

    // The package with only its first `count` records.
    void KeepRecords(const TestPackage& testPackage, size_t count)
    {
        auto records = MakePackageRecords(testPackage);
        records.resize(count);
        package.SetProgramFile(MakeProgramWithRecords(records));
    }

    bool EventSeen(RecordingWorkerDialog::Kind kind, int64_t value) const
    {
        for (const auto& event : dialog.Events()) {
            if (event.kind == kind && event.value == value) {
                return true;
            }
        }
        return false;
    }

    FakeDeviceTree tree;
    FakeVolume volume;
    MemoryPackagePlatform package;
    RecordingLog log;
    FakeDeviceTree::UnitId unit;
    RecordingWorkerDialog dialog;
};

using Notifications = std::vector<std::pair<unsigned, int32_t>>;
