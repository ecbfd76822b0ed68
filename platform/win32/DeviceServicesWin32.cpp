#include "platform/win32/DeviceServicesWin32.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>

#include "platform/win32/ProcessStartup.h"

namespace {

// GUID_DEVINTERFACE_USB_DEVICE and GUID_DEVINTERFACE_VOLUME, defined here so that no header
// trick is needed to instantiate them.
const GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
const GUID kVolumeInterface = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

constexpr DWORD kPathUnits = 260;
constexpr ULONG kVetoNameUnits = 1024;

// Text of a fixed buffer that the system may have filled to the last unit without a terminator.
std::wstring TextOf(const wchar_t* buffer, size_t units)
{
    return std::wstring(buffer, wcsnlen(buffer, units));
}

// Runs a call whose buffers take the sizes the system reports. A buffer that cannot be had makes
// the call fail like any other failure of it: the locator then skips the device, and no
// exception leaves the seam.
template <typename Call>
bool FailWithoutMemory(Call call)
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        // A reported size beyond what one buffer can hold.
        return false;
    }
}

// The strings of a list of strings each ended by a terminator, the list ended by an empty one.
// Reads nothing outside the buffer, whatever it holds.
std::vector<std::wstring> SplitStringList(const std::vector<wchar_t>& buffer)
{
    std::vector<std::wstring> strings;
    size_t position = 0;
    while (position < buffer.size()) {
        const size_t length = wcsnlen(buffer.data() + position, buffer.size() - position);
        if (length == 0) {
            break;
        }
        strings.emplace_back(buffer.data() + position, length);
        position += length + 1;
    }
    return strings;
}

// The Configuration Manager's DLL is not one that Windows always takes from its system folder:
// imported, it would be searched for beside the program first, which is a downloads folder for
// most owners. It is loaded from the system folder by name instead (by its full path there on a
// Windows 7 without KB2533623), once, and kept.
struct ConfigManagerApi {
    decltype(&::CM_Get_Child) getChild = nullptr;
    decltype(&::CM_Get_Device_IDW) getDeviceId = nullptr;
    decltype(&::CM_Get_Device_Interface_List_SizeW) getInterfaceListSize = nullptr;
    decltype(&::CM_Get_Device_Interface_ListW) getInterfaceList = nullptr;
    decltype(&::CM_Get_Device_ID_List_SizeW) getIdListSize = nullptr;
    decltype(&::CM_Get_Device_ID_ListW) getIdList = nullptr;
    decltype(&::CM_Request_Device_EjectW) requestEject = nullptr;

    bool Complete() const
    {
        return getChild && getDeviceId && getInterfaceListSize && getInterfaceList && getIdListSize && getIdList &&
               requestEject;
    }
};

// Null when the DLL or one of its functions is missing: every call then fails.
const ConfigManagerApi* ConfigManager()
{
    static const ConfigManagerApi api = [] {
        ConfigManagerApi loaded;
        const HMODULE module = LoadSystemLibrary(L"cfgmgr32.dll");
        if (module == nullptr) {
            return loaded;
        }
        loaded.getChild = ResolveFunction<decltype(loaded.getChild)>(module, "CM_Get_Child");
        loaded.getDeviceId = ResolveFunction<decltype(loaded.getDeviceId)>(module, "CM_Get_Device_IDW");
        loaded.getInterfaceListSize =
            ResolveFunction<decltype(loaded.getInterfaceListSize)>(module, "CM_Get_Device_Interface_List_SizeW");
        loaded.getInterfaceList = ResolveFunction<decltype(loaded.getInterfaceList)>(module, "CM_Get_Device_Interface_ListW");
        loaded.getIdListSize = ResolveFunction<decltype(loaded.getIdListSize)>(module, "CM_Get_Device_ID_List_SizeW");
        loaded.getIdList = ResolveFunction<decltype(loaded.getIdList)>(module, "CM_Get_Device_ID_ListW");
        loaded.requestEject = ResolveFunction<decltype(loaded.requestEject)>(module, "CM_Request_Device_EjectW");
        return loaded;
    }();
    return api.Complete() ? &api : nullptr;
}

class DeviceInfoSet {
public:
    explicit DeviceInfoSet(HDEVINFO set) : set_(set) {}
    ~DeviceInfoSet()
    {
        if (valid()) {
            SetupDiDestroyDeviceInfoList(set_);
        }
    }
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
    bool valid() const { return set_ != INVALID_HANDLE_VALUE && set_ != nullptr; }
    HDEVINFO get() const { return set_; }

private:
    HDEVINFO set_;
};

class UsbDeviceListWin32 final : public IUsbDeviceList {
public:
    explicit UsbDeviceListWin32(HDEVINFO set) : set_(set) {}
    bool valid() const { return set_.valid(); }

    bool HasInterface(uint32_t index) override
    {
        SP_DEVICE_INTERFACE_DATA data = {};
        data.cbSize = sizeof(data);
        return SetupDiEnumDeviceInterfaces(set_.get(), nullptr, &kUsbDeviceInterface, index, &data) != FALSE;
    }

    bool DeviceAt(uint32_t index, DeviceNode& node) override
    {
        SP_DEVINFO_DATA info = {};
        if (!InfoAt(index, info)) {
            return false;
        }
        node = info.DevInst;
        return true;
    }

    bool FirstHardwareIdUpper(uint32_t index, std::wstring& hardwareId) override
    {
        return FailWithoutMemory([&] { return ReadFirstHardwareIdUpper(index, hardwareId); });
    }

private:
    bool ReadFirstHardwareIdUpper(uint32_t index, std::wstring& hardwareId)
    {
        SP_DEVINFO_DATA info = {};
        if (!InfoAt(index, info)) {
            return false;
        }
        DWORD requiredBytes = 0;
        SetupDiGetDeviceRegistryPropertyW(set_.get(), &info, SPDRP_HARDWAREID, nullptr, nullptr, 0, &requiredBytes);
        if (requiredBytes == 0) {
            return false;
        }
        // Two spare units keep the list terminated even if the system filled every byte.
        std::vector<wchar_t> buffer(requiredBytes / sizeof(wchar_t) + 2, L'\0');
        if (!SetupDiGetDeviceRegistryPropertyW(set_.get(), &info, SPDRP_HARDWAREID, nullptr,
                                               reinterpret_cast<BYTE*>(buffer.data()), requiredBytes, nullptr)) {
            return false;
        }
        CharUpperW(buffer.data());
        hardwareId = TextOf(buffer.data(), buffer.size());
        return true;
    }

    bool InfoAt(uint32_t index, SP_DEVINFO_DATA& info)
    {
        info.cbSize = sizeof(info);
        return SetupDiEnumDeviceInfo(set_.get(), index, &info) != FALSE;
    }

    DeviceInfoSet set_;
};

}  // namespace

uint32_t DeviceServicesWin32::LogicalDriveMask()
{
    return GetLogicalDrives();
}

unsigned DeviceServicesWin32::DriveType(const std::wstring& rootPath)
{
    return GetDriveTypeW(rootPath.c_str());
}

bool DeviceServicesWin32::HasDosDeviceName(const std::wstring& deviceName)
{
    wchar_t target[kPathUnits] = {};
    return QueryDosDeviceW(deviceName.c_str(), target, kPathUnits) != 0;
}

bool DeviceServicesWin32::VolumeNameForMountPoint(const std::wstring& mountPoint, std::wstring& volumeName)
{
    return FailWithoutMemory([&] {
        wchar_t name[kPathUnits] = {};
        if (!GetVolumeNameForVolumeMountPointW(mountPoint.c_str(), name, kPathUnits)) {
            return false;
        }
        volumeName = TextOf(name, kPathUnits);
        return true;
    });
}

std::unique_ptr<IUsbDeviceList> DeviceServicesWin32::OpenPresentUsbDevices()
{
    // The object is allocated before the list is opened, so a failed allocation leaves no list
    // behind and counts as a list that cannot be opened.
    std::unique_ptr<UsbDeviceListWin32> list(new (std::nothrow) UsbDeviceListWin32(
        SetupDiGetClassDevsW(&kUsbDeviceInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)));
    if (list == nullptr || !list->valid()) {
        return nullptr;
    }
    return list;
}

bool DeviceServicesWin32::FirstChild(DeviceNode node, DeviceNode& child)
{
    const ConfigManagerApi* cm = ConfigManager();
    DEVINST found = 0;
    if (cm == nullptr || cm->getChild(&found, node, 0) != CR_SUCCESS) {
        return false;
    }
    child = found;
    return true;
}

bool DeviceServicesWin32::InstanceId(DeviceNode node, std::wstring& instanceId)
{
    return FailWithoutMemory([&] {
        const ConfigManagerApi* cm = ConfigManager();
        wchar_t buffer[kPathUnits] = {};
        if (cm == nullptr || cm->getDeviceId(node, buffer, kPathUnits, 0) != CR_SUCCESS) {
            return false;
        }
        instanceId = TextOf(buffer, kPathUnits);
        return true;
    });
}

bool DeviceServicesWin32::VolumeInterfaces(const std::wstring& instanceId, bool allDevices,
                                           std::vector<std::wstring>& paths, uint32_t& reportedSize)
{
    return FailWithoutMemory([&] { return ReadVolumeInterfaces(instanceId, allDevices, paths, reportedSize); });
}

bool DeviceServicesWin32::ReadVolumeInterfaces(const std::wstring& instanceId, bool allDevices,
                                               std::vector<std::wstring>& paths, uint32_t& reportedSize)
{
    const ConfigManagerApi* cm = ConfigManager();
    if (cm == nullptr) {
        return false;
    }
    // The calls take non-const arguments.
    GUID volumeClass = kVolumeInterface;
    std::vector<wchar_t> id(instanceId.begin(), instanceId.end());
    id.push_back(L'\0');
    const ULONG flags = allDevices ? CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES : CM_GET_DEVICE_INTERFACE_LIST_PRESENT;

    ULONG size = 0;
    if (cm->getInterfaceListSize(&size, &volumeClass, id.data(), flags) != CR_SUCCESS || size == 0) {
        return false;
    }
    std::vector<wchar_t> buffer(size, L'\0');
    if (cm->getInterfaceList(&volumeClass, id.data(), buffer.data(), size, flags) != CR_SUCCESS) {
        return false;
    }
    paths = SplitStringList(buffer);
    reportedSize = size;
    return true;
}

bool DeviceServicesWin32::RemovalRelations(const std::wstring& instanceId, std::vector<std::wstring>& instanceIds)
{
    return FailWithoutMemory([&] { return ReadRemovalRelations(instanceId, instanceIds); });
}

bool DeviceServicesWin32::ReadRemovalRelations(const std::wstring& instanceId, std::vector<std::wstring>& instanceIds)
{
    const ConfigManagerApi* cm = ConfigManager();
    ULONG size = 0;
    if (cm == nullptr ||
        cm->getIdListSize(&size, instanceId.c_str(), CM_GETIDLIST_FILTER_REMOVALRELATIONS) != CR_SUCCESS ||
        size == 0) {
        return false;
    }
    std::vector<wchar_t> buffer(size, L'\0');
    if (cm->getIdList(instanceId.c_str(), buffer.data(), size, CM_GETIDLIST_FILTER_REMOVALRELATIONS) != CR_SUCCESS) {
        return false;
    }
    instanceIds = SplitStringList(buffer);
    return true;
}

bool DeviceServicesWin32::RequestEject(DeviceNode node, EjectVeto& veto)
{
    // With a veto buffer the system reports a refusal to us instead of showing its own message.
    const ConfigManagerApi* cm = ConfigManager();
    if (cm == nullptr) {
        veto = EjectVeto{CR_CALL_NOT_IMPLEMENTED, PNP_VetoTypeUnknown, std::wstring()};
        return false;
    }
    PNP_VETO_TYPE vetoType = PNP_VetoTypeUnknown;
    wchar_t vetoName[kVetoNameUnits] = {};
    const CONFIGRET result = cm->requestEject(node, &vetoType, vetoName, kVetoNameUnits, 0);
    if (result == CR_SUCCESS) {
        return true;
    }
    veto = EjectVeto{static_cast<uint32_t>(result), static_cast<uint32_t>(vetoType), TextOf(vetoName, kVetoNameUnits)};
    return false;
}
