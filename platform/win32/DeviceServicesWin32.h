#pragma once
// The device services of Windows behind IDeviceServices: volume management, SetupAPI and the
// Configuration Manager. Every device information set and buffer is released by its owner
// object on every path.
#include "platform/DeviceServices.h"

class DeviceServicesWin32 final : public IDeviceServices {
public:
    uint32_t LogicalDriveMask() override;
    unsigned DriveType(const std::wstring& rootPath) override;
    bool HasDosDeviceName(const std::wstring& deviceName) override;
    bool VolumeNameForMountPoint(const std::wstring& mountPoint, std::wstring& volumeName) override;
    std::unique_ptr<IUsbDeviceList> OpenPresentUsbDevices() override;
    bool FirstChild(DeviceNode node, DeviceNode& child) override;
    bool InstanceId(DeviceNode node, std::wstring& instanceId) override;
    bool VolumeInterfaces(const std::wstring& instanceId, bool allDevices, std::vector<std::wstring>& paths,
                          uint32_t& reportedSize) override;
    bool RemovalRelations(const std::wstring& instanceId, std::vector<std::wstring>& instanceIds) override;
    bool RequestEject(DeviceNode node, EjectVeto& veto) override;

private:
    // The calls themselves; the public ones turn a failed allocation into a failed call.
    bool ReadVolumeInterfaces(const std::wstring& instanceId, bool allDevices, std::vector<std::wstring>& paths,
                              uint32_t& reportedSize);
    bool ReadRemovalRelations(const std::wstring& instanceId, std::vector<std::wstring>& instanceIds);
};
