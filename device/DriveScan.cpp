#include "device/DriveScan.h"

#include <utility>

#include "device/DeviceLocator.h"

DriveScanResult ScanDrivesForDevice(IDeviceServices& services, bool stopAtAnotherProduct, IDiagnosticsLog& log)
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
        LocatorEvidence evidence;
        const int found = FindDeviceOnDrive(services, letter, modelCode, versionText, &evidence);
        log.Write(LogLine(L"drive")
                      .Letter(L"letter", letter)
                      .Number(L"result", found)
                      .Text(L"hardwareId", evidence.hardwareId)
                      .Text(L"instanceId", evidence.instanceId)
                      .Text(L"model", modelCode)
                      .Text(L"version", versionText));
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
