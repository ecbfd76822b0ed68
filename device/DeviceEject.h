#pragma once
#include "platform/DeviceServices.h"

// Asks Windows to eject the unit behind `drive`: 0 accepted, 1 no device accepted, -1 the drive
// did not pass the gate (not removable, no DOS device name, no volume name, no device list).
int EjectDevice(IDeviceServices& services, wchar_t drive);
