#include "device/DeviceEject.h"

#include "device/DriveGate.h"
#include "device/IdentityCut.h"

int EjectDevice(IDeviceServices& services, wchar_t drive)
{
    // The drive only gates the request: the device is chosen by its identity alone.
    std::wstring volumeName;
    if (!PassDriveGate(services, drive, volumeName)) {
        return -1;
    }
    std::unique_ptr<IUsbDeviceList> devices = services.OpenPresentUsbDevices();
    if (!devices) {
        return -1;
    }
    for (uint32_t index = 0; devices->HasInterface(index); ++index) {
        DeviceNode usbNode = 0;
        std::wstring hardwareId;
        if (!devices->DeviceAt(index, usbNode) || !devices->FirstHardwareIdUpper(index, hardwareId)) {
            continue;
        }
        if (!Contains(hardwareId, kUnitUsbIdentity)) {
            continue;
        }
        // Without its storage node the device is not the unit's mass-storage function.
        DeviceNode child = 0;
        if (!services.FirstChild(usbNode, child)) {
            continue;
        }
        if (services.RequestEject(usbNode)) {
            return 0;
        }
    }
    return 1;
}
