#pragma once
// The one description of the unit that the real-road test plays: the driver writes it into the
// registry of the test's own Wine prefix, together with the keys that Wine's SetupAPI reads, and
// the Configuration Manager test double (cfgmgr32.dll in that prefix's system32) reads it back
// on every call. Nothing here is part of the program; it exists only in the test prefix.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace realroad {

// The shapes of the device tree below the unit's USB device that the locator knows.
enum class TreeLayout : uint32_t {
    ChildVolume = 0,     // the USB device's child (the disk) carries the volume interface
    SeparateVolume = 1,  // the disk's volume is a device of its own, named by its removal relations
    Grandchild = 2,      // the disk is the child, its volume device the grandchild
};

// What is attached in the unit's place.
enum class Product : uint32_t {
    Unit = 0,          // QVR-482TN (USB VID_5E3C&PID_0482)
    Sibling = 1,       // QVR-482+: the unit's USB identity, another product text on its disk
    OtherOfMaker = 2,  // QVR-490: the maker's vendor id, another product id
};

// The key that holds the description (and the double's record of eject requests).
constexpr const wchar_t* kDescriptionKey = L"Software\\QVR482TN RealRoad Test\\Unit";

// Device node numbers that the double hands out for the nodes below the USB device. Wine's own
// nodes (the USB devices of an open SetupAPI list) are small indexes, so these never meet them.
constexpr DWORD kDiskNode = 0x7E510001;
constexpr DWORD kVolumeNode = 0x7E510002;

constexpr const wchar_t* kVolumeInterfaceClass = L"{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr const wchar_t* kUsbDeviceInterfaceClass = L"{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

struct UnitDescription {
    TreeLayout layout = TreeLayout::ChildVolume;
    Product product = Product::Unit;
    std::wstring revision = L"0104";  // the disk's revision field: the unit's version
    std::wstring serial = L"5E3C0482A0000001";
    wchar_t drive = L'U';             // the folder-backed removable drive of the unit's volume
    bool present = true;
    // Refusals: the next `refusals` eject requests are refused with these answers.
    uint32_t refusals = 0;
    uint32_t refusalResult = 23;  // CR_REMOVE_VETOED
    uint32_t vetoType = 5;        // PNP_VetoOutstandingOpen
    std::wstring vetoName;        // empty: the volume's instance id, as Windows names the holder
};

// Everything the description implies, as Windows would spell it.
struct UnitIdentity {
    std::wstring usbInstanceId;        // USB\VID_5E3C&PID_0482\<serial>
    std::vector<std::wstring> hardwareIds;
    std::wstring diskInstanceId;       // USBSTOR\DISK&VEN_QVR&PROD_...&REV_...\<serial>&0
    std::wstring volumeInstanceId;     // STORAGE\VOLUME\_??_USBSTOR#DISK&...#<serial>&0#{disk class}
    std::wstring volumeInterface;      // \\?\STORAGE#Volume#_??_USBSTOR#Disk&Ven_QVR&Prod_...#{volume class}
    // An earlier interface of the volume device that is no longer linked: Windows lists it only
    // when all devices' interfaces are asked for (the separate-volume layout has one).
    std::wstring staleVolumeInterface;
    std::wstring volumeCarrierId;      // the node whose interface list holds the volume interface
    std::wstring productText;          // QVR-482TN, QVR-482+ or QVR-490
};

UnitIdentity IdentityOf(const UnitDescription& unit);

// The unrelated USB device (another vendor) that Windows lists before the unit.
std::wstring UnrelatedUsbInstanceId();
std::wstring UnrelatedHardwareId();

// Writes the description, the Enum keys of the devices and, for a present unit, their device
// interfaces under Control\DeviceClasses (Linked = 1). A unit that is not present keeps its Enum
// keys, as Windows does, and loses its interface keys, so SetupAPI no longer lists it.
bool StoreUnit(const UnitDescription& unit, std::wstring& error);
// Reads the description back; false when none is stored.
bool LoadUnit(UnitDescription& unit);
// Removes every key the test wrote (description, Enum and interface keys of all products).
void RemoveUnitKeys();
// Marks the unit present or absent in the description and in SetupAPI's keys alike.
bool SetUnitPresent(bool present, std::wstring& error);

// The double's record of eject requests.
struct EjectRecord {
    uint32_t requests = 0;       // every CM_Request_Device_EjectW call
    uint32_t accepted = 0;
    uint32_t lastResult = 0;     // CONFIGRET of the last call
    std::wstring lastInstanceId; // the instance id of the node the last call named
    uint32_t lastNameUnits = 0;  // the veto buffer length the last call gave
};
EjectRecord ReadEjectRecord();
void WriteEjectRecord(const EjectRecord& record);

bool SameText(const std::wstring& a, const std::wstring& b);  // letter case ignored

}  // namespace realroad
