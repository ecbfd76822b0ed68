#pragma once
// What the locator and the eject share: the unit's USB identity and the drive gate.
#include <string>
#include <string_view>

#include "platform/DeviceServices.h"

// Searched in the upper-cased first hardware identifier of each present USB device.
constexpr std::wstring_view kUnitUsbIdentity = L"VID_5E3C&PID_0482";
constexpr std::wstring_view kMakerVendorIdentity = L"VID_5E3C";

constexpr unsigned kDriveRemovable = 2;  // DRIVE_REMOVABLE

// The drive must be removable, have a DOS device name and a volume name; that name is
// returned in `volumeName`. The device enumeration is never reached for any other drive.
bool PassDriveGate(IDeviceServices& services, wchar_t drive, std::wstring& volumeName);
