#pragma once
#include "platform/DeviceServices.h"
#include "platform/DiagnosticsLog.h"

// Asks Windows to eject the unit behind `drive`: 0 accepted, 1 no device accepted, -1 the drive
// did not pass the gate (not removable, no DOS device name, no volume name, no device list).
// Logs one line with the result; for a refusal also what the system said held the device.
int EjectDevice(IDeviceServices& services, wchar_t drive, IDiagnosticsLog& log = NoDiagnosticsLog());

// The name of a PNP_VETO_TYPE value, as support looks it up; "Unknown" for any other value.
const wchar_t* VetoTypeName(uint32_t type);
