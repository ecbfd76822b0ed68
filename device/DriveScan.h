#pragma once
#include <string>

#include "platform/DeviceServices.h"
#include "platform/DiagnosticsLog.h"
#include "platform/PackagePlatform.h"

enum class ScanOutcome { Found, AnotherProduct, NotFound };

struct DriveScanResult {
    ScanOutcome outcome = ScanOutcome::NotFound;
    wchar_t drive = 0;         // set when found
    std::wstring modelCode;    // set when found
    std::wstring versionText;  // set when found
};

// Tests the present drive letters in ascending order with FindDeviceOnDrive; the first letter
// that gives the unit wins. With stopAtAnotherProduct, a result -100 ends the scan. Every
// letter tested is logged with the locator's result and the identifiers behind it.
DriveScanResult ScanDrivesForDevice(IDeviceServices& services, bool stopAtAnotherProduct,
                                    IDiagnosticsLog& log = NoDiagnosticsLog());

struct PackageVersionResult {
    int errorCode = 0;     // 0, or the package error code 101..115
    int failedRecord = 0;  // 0 or 1 when errorCode is set
    int version = 0;       // the package version number in hundredths when errorCode is 0
};

// Reads records 0 and 1 as text and forms the package version number from record 1.
PackageVersionResult ReadPackageVersion(IPackagePlatform& platform);
