#include "device/DriveGate.h"

bool PassDriveGate(IDeviceServices& services, wchar_t drive, std::wstring& volumeName)
{
    const std::wstring deviceName{drive, L':'};
    const std::wstring rootPath = deviceName + L'\\';
    if (services.DriveType(rootPath) != kDriveRemovable) {
        return false;
    }
    if (!services.HasDosDeviceName(deviceName)) {
        return false;
    }
    return services.VolumeNameForMountPoint(rootPath, volumeName);
}
