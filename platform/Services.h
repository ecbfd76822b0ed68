#pragma once
// The platform services the wizard and its workers use, handed to the dialog at start.
#include "platform/DeviceServices.h"
#include "platform/PackagePlatform.h"
#include "platform/VolumeServices.h"

struct AppServices {
    IPackagePlatform& package;
    IDeviceServices& device;
    IVolumeServices& volume;
};
