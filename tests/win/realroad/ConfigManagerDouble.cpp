// Configuration Manager test double: a native cfgmgr32.dll that lives only in the system32 of
// the real-road test's own Wine prefix (WINEDLLOVERRIDES=cfgmgr32=n), where it stands in for
// Wine's, which lacks CM_Request_Device_EjectW and stubs the rest. It exports exactly the seven
// functions that the program's Windows device layer loads, and answers them from the unit
// description that the test driver wrote into the prefix's registry (RoadUnit.h), read again
// on every call so the driver's changes (re-plug, revision, refusals) take effect at once.
//
// What it answers:
//   CM_Get_Child                          the disk below the unit's USB device (a node of Wine's
//                                         SetupAPI list), the volume below the disk in the
//                                         grandchild layout; no child otherwise
//   CM_Get_Device_IDW                     its own nodes' instance ids; Wine's nodes go to Wine
//   CM_Get_Device_Interface_List(_Size)W  the volume interface of the node that carries it,
//                                         filtered by instance id; PRESENT lists only a linked
//                                         interface of a present unit, ALL_DEVICES also the
//                                         unlinked one of the separate layout (listed first)
//   CM_Get_Device_ID_List(_Size)W         the removal relations of the disk: the separate
//                                         volume device in that layout, none otherwise
//   CM_Request_Device_EjectW              records the request; refuses it as configured (result,
//                                         veto type, veto name into the caller's buffer), or
//                                         accepts it, and the unit is then absent to SetupAPI
//                                         and to this double alike
// Flags and buffer sizes are checked as Windows checks them: an unknown flag is
// CR_INVALID_FLAG, a buffer too small is CR_BUFFER_SMALL.
#define CMAPI __declspec(dllexport)
#include <windows.h>
#include <cfgmgr32.h>

#include <cstring>
#include <string>
#include <vector>

#include "RoadUnit.h"

using namespace realroad;

namespace {

const GUID kVolumeInterfaceGuid = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Wine's own CM_Get_Device_IDW (in setupapi), for the nodes of Wine's SetupAPI lists.
CONFIGRET WineDeviceId(DEVINST node, std::wstring& id)
{
    using Function = CONFIGRET(WINAPI*)(DEVINST, PWSTR, ULONG, ULONG);
    HMODULE setupapi = GetModuleHandleW(L"setupapi.dll");
    if (setupapi == nullptr) {
        setupapi = LoadLibraryW(L"setupapi.dll");
    }
    const FARPROC address = setupapi ? GetProcAddress(setupapi, "CM_Get_Device_IDW") : nullptr;
    if (address == nullptr) {
        return CR_FAILURE;
    }
    Function function = nullptr;
    std::memcpy(&function, &address, sizeof(function));
    wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
    const CONFIGRET result = function(node, buffer, MAX_DEVICE_ID_LEN, 0);
    if (result == CR_SUCCESS) {
        id = buffer;
    }
    return result;
}

// The instance id of any node: the double's own, or Wine's.
CONFIGRET NodeId(const UnitDescription& unit, DEVINST node, std::wstring& id)
{
    const UnitIdentity identity = IdentityOf(unit);
    if (node == kDiskNode || node == kVolumeNode) {
        if (!unit.present || (node == kVolumeNode && unit.layout == TreeLayout::ChildVolume)) {
            return CR_NO_SUCH_DEVNODE;
        }
        id = node == kDiskNode ? identity.diskInstanceId : identity.volumeInstanceId;
        return CR_SUCCESS;
    }
    return WineDeviceId(node, id);
}

// Writes a list of strings, each ended by a terminator, the list by an empty one.
CONFIGRET WriteList(const std::vector<std::wstring>& items, PWCHAR buffer, ULONG units)
{
    std::wstring list;
    for (const std::wstring& item : items) {
        list += item;
        list.push_back(L'\0');
    }
    list.push_back(L'\0');
    if (buffer == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (units < list.size()) {
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, list.data(), list.size() * sizeof(wchar_t));
    return CR_SUCCESS;
}

ULONG ListUnits(const std::vector<std::wstring>& items)
{
    ULONG units = 1;
    for (const std::wstring& item : items) {
        units += static_cast<ULONG>(item.size() + 1);
    }
    return units;
}

CONFIGRET VolumeInterfaces(LPGUID interfaceClass, DEVINSTID_W deviceId, ULONG flags, std::vector<std::wstring>& items)
{
    if ((flags & ~CM_GET_DEVICE_INTERFACE_LIST_BITS) != 0) {
        return CR_INVALID_FLAG;
    }
    if (interfaceClass == nullptr) {
        return CR_INVALID_POINTER;
    }
    UnitDescription unit;
    if (!LoadUnit(unit) || !IsEqualGUID(*interfaceClass, kVolumeInterfaceGuid) || deviceId == nullptr) {
        return CR_SUCCESS;
    }
    const UnitIdentity identity = IdentityOf(unit);
    if (!SameText(deviceId, identity.volumeCarrierId)) {
        return CR_SUCCESS;
    }
    const bool allDevices = (flags & CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) != 0;
    if (allDevices && !identity.staleVolumeInterface.empty()) {
        items.push_back(identity.staleVolumeInterface);
    }
    if (allDevices || unit.present) {
        items.push_back(identity.volumeInterface);
    }
    return CR_SUCCESS;
}

CONFIGRET RemovalRelations(PCWSTR filter, ULONG flags, std::vector<std::wstring>& items)
{
    // The only filter the double knows; the program asks for no other.
    if (flags != CM_GETIDLIST_FILTER_REMOVALRELATIONS) {
        return CR_INVALID_FLAG;
    }
    if (filter == nullptr) {
        return CR_INVALID_POINTER;
    }
    UnitDescription unit;
    if (!LoadUnit(unit)) {
        return CR_SUCCESS;
    }
    const UnitIdentity identity = IdentityOf(unit);
    if (unit.present && unit.layout == TreeLayout::SeparateVolume && SameText(filter, identity.diskInstanceId)) {
        items.push_back(identity.volumeInstanceId);
    }
    return CR_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// THE VOLUME-NAME REDIRECT (test prefix only).
// Wine's GetVolumeNameForVolumeMountPointW answers drive roots only. When this double loads into
// a program, it rewrites that program's import of kernel32!GetVolumeNameForVolumeMountPointW
// (the main module's import address table) to RedirectedVolumeNameForMountPoint below, which
// answers the described unit's volume interface path ("\\?\STORAGE#Volume#...\") with the real
// volume name of the unit's folder-backed drive while the unit is present, and hands every other
// call to Wine unchanged.
// ---------------------------------------------------------------------------------------------
using VolumeNameFunction = BOOL(WINAPI*)(LPCWSTR, LPWSTR, DWORD);
VolumeNameFunction g_wineVolumeName = nullptr;

BOOL WINAPI RedirectedVolumeNameForMountPoint(LPCWSTR mountPoint, LPWSTR volumeName, DWORD units)
{
    UnitDescription unit;
    if (mountPoint != nullptr && LoadUnit(unit) && unit.present) {
        const UnitIdentity identity = IdentityOf(unit);
        if (SameText(mountPoint, identity.volumeInterface + L"\\")) {
            const wchar_t root[] = {unit.drive, L':', L'\\', L'\0'};
            return g_wineVolumeName(root, volumeName, units);
        }
    }
    return g_wineVolumeName(mountPoint, volumeName, units);
}

void InstallVolumeNameRedirectIntoProgramImports()
{
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return;
    }
    for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (descriptor->OriginalFirstThunk == 0) {
            continue;
        }
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "GetVolumeNameForVolumeMountPointW") != 0) {
                continue;
            }
            DWORD protection = 0;
            if (!VirtualProtect(&addresses->u1.Function, sizeof(addresses->u1.Function), PAGE_READWRITE,
                                &protection)) {
                return;
            }
            const FARPROC original = reinterpret_cast<FARPROC>(addresses->u1.Function);
            std::memcpy(&g_wineVolumeName, &original, sizeof(g_wineVolumeName));
            const auto redirect = &RedirectedVolumeNameForMountPoint;
            std::memcpy(&addresses->u1.Function, &redirect, sizeof(redirect));
            VirtualProtect(&addresses->u1.Function, sizeof(addresses->u1.Function), protection, &protection);
        }
    }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        InstallVolumeNameRedirectIntoProgramImports();
    }
    return TRUE;
}

CONFIGRET WINAPI CM_Get_Child(PDEVINST child, DEVINST node, ULONG flags)
{
    if (child == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    UnitDescription unit;
    if (!LoadUnit(unit)) {
        return CR_NO_SUCH_DEVNODE;
    }
    if (node == kDiskNode || node == kVolumeNode) {
        if (!unit.present) {
            return CR_NO_SUCH_DEVNODE;
        }
        if (node == kDiskNode && unit.layout == TreeLayout::Grandchild) {
            *child = kVolumeNode;
            return CR_SUCCESS;
        }
        return CR_NO_SUCH_DEVNODE;
    }
    std::wstring id;
    const CONFIGRET result = WineDeviceId(node, id);
    if (result != CR_SUCCESS) {
        return result;
    }
    if (unit.present && SameText(id, IdentityOf(unit).usbInstanceId)) {
        *child = kDiskNode;
        return CR_SUCCESS;
    }
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET WINAPI CM_Get_Device_IDW(DEVINST node, PWCHAR buffer, ULONG units, ULONG flags)
{
    if (buffer == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    UnitDescription unit;
    LoadUnit(unit);
    std::wstring id;
    const CONFIGRET result = NodeId(unit, node, id);
    if (result != CR_SUCCESS) {
        return result;
    }
    if (units <= id.size()) {
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, id.c_str(), (id.size() + 1) * sizeof(wchar_t));
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG units, LPGUID interfaceClass, DEVINSTID_W deviceId,
                                                    ULONG flags)
{
    if (units == nullptr) {
        return CR_INVALID_POINTER;
    }
    std::vector<std::wstring> items;
    const CONFIGRET result = VolumeInterfaces(interfaceClass, deviceId, flags, items);
    if (result == CR_SUCCESS) {
        *units = ListUnits(items);
    }
    return result;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID interfaceClass, DEVINSTID_W deviceId, PWCHAR buffer,
                                               ULONG units, ULONG flags)
{
    std::vector<std::wstring> items;
    const CONFIGRET result = VolumeInterfaces(interfaceClass, deviceId, flags, items);
    return result == CR_SUCCESS ? WriteList(items, buffer, units) : result;
}

CONFIGRET WINAPI CM_Get_Device_ID_List_SizeW(PULONG units, PCWSTR filter, ULONG flags)
{
    if (units == nullptr) {
        return CR_INVALID_POINTER;
    }
    std::vector<std::wstring> items;
    const CONFIGRET result = RemovalRelations(filter, flags, items);
    if (result == CR_SUCCESS) {
        *units = ListUnits(items);
    }
    return result;
}

CONFIGRET WINAPI CM_Get_Device_ID_ListW(PCWSTR filter, PZZWSTR buffer, ULONG units, ULONG flags)
{
    std::vector<std::wstring> items;
    const CONFIGRET result = RemovalRelations(filter, flags, items);
    return result == CR_SUCCESS ? WriteList(items, buffer, units) : result;
}

CONFIGRET WINAPI CM_Request_Device_EjectW(DEVINST node, PPNP_VETO_TYPE vetoType, LPWSTR vetoName, ULONG nameUnits,
                                          ULONG flags)
{
    UnitDescription unit;
    const bool described = LoadUnit(unit);
    EjectRecord record = ReadEjectRecord();
    ++record.requests;
    record.lastNameUnits = vetoName != nullptr ? nameUnits : 0;
    std::wstring id;
    CONFIGRET result = described ? NodeId(unit, node, id) : CR_NO_SUCH_DEVNODE;
    record.lastInstanceId = id;
    if (flags != 0) {
        result = CR_INVALID_FLAG;
    } else if (vetoName == nullptr && nameUnits != 0) {
        result = CR_INVALID_POINTER;
    } else if (result == CR_SUCCESS && !(unit.present && SameText(id, IdentityOf(unit).usbInstanceId))) {
        // Only the unit's own device is ever ejected here.
        result = CR_NO_SUCH_DEVNODE;
    } else if (result == CR_SUCCESS && unit.refusals > 0) {
        --unit.refusals;
        std::wstring error;
        StoreUnit(unit, error);
        result = unit.refusalResult;
        if (vetoType != nullptr) {
            *vetoType = static_cast<PNP_VETO_TYPE>(unit.vetoType);
        }
        // Windows names the holder in the caller's buffer, cut to its length. Without a buffer
        // (or with one of no units) the system tells the owner itself and the caller learns no
        // name: the double cannot show that message and writes nothing.
        if (vetoName != nullptr && nameUnits > 0) {
            std::wstring name = unit.vetoName.empty() ? IdentityOf(unit).volumeInstanceId : unit.vetoName;
            if (name.size() >= nameUnits) {
                name.resize(nameUnits - 1);
            }
            std::memcpy(vetoName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
        }
    } else if (result == CR_SUCCESS) {
        ++record.accepted;
        std::wstring error;
        unit.present = false;
        StoreUnit(unit, error);
        if (vetoType != nullptr) {
            *vetoType = PNP_VetoTypeUnknown;
        }
        if (vetoName != nullptr && nameUnits > 0) {
            vetoName[0] = L'\0';
        }
    }
    record.lastResult = result;
    WriteEjectRecord(record);
    return result;
}
