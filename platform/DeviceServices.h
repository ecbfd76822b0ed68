#pragma once
// Platform operations the device locator and the eject use: drive queries, the list of
// present USB devices, device nodes, identifiers, volume interfaces and the eject request.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using DeviceNode = uint32_t;

// What the system answered to a refused eject request: the Configuration Manager's result, and
// the veto type (PNP_VETO_TYPE) and name that say what held the device. Support reads them in
// the log; the wizard does not look at them.
struct EjectVeto {
    uint32_t configResult = 0;
    uint32_t type = 0;  // PNP_VetoTypeUnknown
    std::wstring name;
};

// The present devices of the USB device interface class (SetupDiGetClassDevsW with
// DIGCF_PRESENT | DIGCF_DEVICEINTERFACE). The list is released with the object.
class IUsbDeviceList {
public:
    virtual ~IUsbDeviceList() = default;
    // SetupDiEnumDeviceInterfaces at index: false at the end of the list or on failure.
    virtual bool HasInterface(uint32_t index) = 0;
    // SetupDiEnumDeviceInfo at index: the device node of element index.
    virtual bool DeviceAt(uint32_t index, DeviceNode& node) = 0;
    // SPDRP_HARDWAREID (size query, then read): the first string, upper-cased with CharUpperW.
    virtual bool FirstHardwareIdUpper(uint32_t index, std::wstring& hardwareId) = 0;
};

class IDeviceServices {
public:
    virtual ~IDeviceServices() = default;
    // GetLogicalDrives.
    virtual uint32_t LogicalDriveMask() = 0;
    // GetDriveTypeW of a root path "X:\"; 2 is DRIVE_REMOVABLE.
    virtual unsigned DriveType(const std::wstring& rootPath) = 0;
    // QueryDosDeviceW of "X:"; only success matters.
    virtual bool HasDosDeviceName(const std::wstring& deviceName) = 0;
    // GetVolumeNameForVolumeMountPointW of a path that ends in a backslash.
    virtual bool VolumeNameForMountPoint(const std::wstring& mountPoint, std::wstring& volumeName) = 0;
    // Null when the list cannot be opened.
    virtual std::unique_ptr<IUsbDeviceList> OpenPresentUsbDevices() = 0;
    // CM_Get_Child.
    virtual bool FirstChild(DeviceNode node, DeviceNode& child) = 0;
    // CM_Get_Device_IDW.
    virtual bool InstanceId(DeviceNode node, std::wstring& instanceId) = 0;
    // CM_Get_Device_Interface_List_SizeW and CM_Get_Device_Interface_ListW for the volume
    // interface class; allDevices selects CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES.
    // reportedSize is the size query's answer in code units (1 for an empty list).
    virtual bool VolumeInterfaces(const std::wstring& instanceId, bool allDevices,
                                  std::vector<std::wstring>& paths, uint32_t& reportedSize) = 0;
    // CM_Get_Device_ID_List_SizeW and CM_Get_Device_ID_ListW with the removal-relations filter.
    virtual bool RemovalRelations(const std::wstring& instanceId, std::vector<std::wstring>& instanceIds) = 0;
    // CM_Request_Device_EjectW with a 1024-unit veto name buffer; true when accepted. A refused
    // request fills `veto`.
    virtual bool RequestEject(DeviceNode node, EjectVeto& veto) = 0;
};
