#pragma once
#include <string>

#include "platform/DeviceServices.h"

// Result codes of FindDeviceOnDrive.
constexpr int kDeviceFound = 1;
constexpr int kDeviceNotOnDrive = 0;
constexpr int kDriveNotUsable = -1;
constexpr int kAnotherProductOfMaker = -100;

// The identifiers behind a locator result, for the log: the first hardware identifier of the
// maker's device that decided it (the unit's, or another product's for -100) and the instance
// identifier of the unit's disk. When several devices of the unit's identity were looked at,
// the last one's; empty when none was.
struct LocatorEvidence {
    std::wstring hardwareId;
    std::wstring instanceId;
};

// Decides whether `drive` ('A'..'Z') is the removable volume of the unit and, when it is,
// cuts the model code ("3", "2" or "1") and the version text (at most 16 units) from the
// unit's identifiers. Returns 1, 0, -1 or -100.
int FindDeviceOnDrive(IDeviceServices& services, wchar_t drive, std::wstring& modelCode, std::wstring& versionText,
                      LocatorEvidence* evidence = nullptr);
