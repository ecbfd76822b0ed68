#include "device/DriveScan.h"

#include <utility>

#include "device/DeviceLocator.h"

DriveScanResult ScanDrivesForDevice(IDeviceServices& services, bool stopAtAnotherProduct)
{
    const uint32_t mask = services.LogicalDriveMask();
    DriveScanResult result;
    for (int bit = 0; bit < 26; ++bit) {
        if ((mask & (uint32_t{1} << bit)) == 0) {
            continue;
        }
        const wchar_t letter = static_cast<wchar_t>(L'A' + bit);
        std::wstring modelCode;
        std::wstring versionText;
        const int found = FindDeviceOnDrive(services, letter, modelCode, versionText);
        if (found >= kDeviceFound) {
            result.outcome = ScanOutcome::Found;
            result.drive = letter;
            result.modelCode = std::move(modelCode);
            result.versionText = std::move(versionText);
            return result;
        }
        if (found == kAnotherProductOfMaker && stopAtAnotherProduct) {
            result.outcome = ScanOutcome::AnotherProduct;
            return result;
        }
    }
    result.outcome = ScanOutcome::NotFound;
    return result;
}
