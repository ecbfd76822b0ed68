#include "device/DeviceEject.h"

#include "device/DriveGate.h"
#include "device/IdentityCut.h"

namespace {

int RequestUnitEject(IDeviceServices& services, wchar_t drive, EjectVeto& lastVeto, bool& requested)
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
        requested = true;
        EjectVeto veto;
        if (services.RequestEject(usbNode, veto)) {
            return 0;
        }
        lastVeto = veto;
    }
    return 1;
}

}  // namespace

const wchar_t* VetoTypeName(uint32_t type)
{
    static const wchar_t* const kNames[] = {
        L"Unknown",       L"LegacyDevice",         L"PendingClose",     L"WindowsApp",
        L"WindowsService", L"OutstandingOpen",     L"Device",           L"Driver",
        L"IllegalDeviceRequest", L"InsufficientPower", L"NonDisableable", L"LegacyDriver",
        L"InsufficientRights", L"AlreadyRemoved",
    };
    return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : kNames[0];
}

int EjectDevice(IDeviceServices& services, wchar_t drive, IDiagnosticsLog& log)
{
    EjectVeto veto;
    bool requested = false;
    const int result = RequestUnitEject(services, drive, veto, requested);
    LogLine line(L"eject");
    line.Letter(L"drive", drive).Number(L"result", result);
    if (result == 1) {
        if (requested) {
            // The last refusal: with one unit attached, the unit's own.
            line.Number(L"configResult", veto.configResult)
                .Number(L"vetoType", veto.type)
                .Word(L"vetoTypeName", VetoTypeName(veto.type))
                .Text(L"vetoName", veto.name);
        } else {
            line.Word(L"device", L"none");
        }
    }
    log.Write(line);
    return result;
}
