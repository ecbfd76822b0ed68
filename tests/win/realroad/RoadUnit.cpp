/*
 * Turns a unit description into keys under HKEY_LOCAL_MACHINE and reads it back. StoreUnit saves
 * the description values, asks IdentityOf for the ids that follow from them, writes the device
 * keys, and then clears and rewrites the interface keys. LoadUnit reads the values back by the
 * same names, and SetUnitPresent is a load, one changed flag and a full store. The eject record
 * shares the description key under other value names, so storing a unit leaves it as it was.
 * RemoveUnitKeys finds test keys by marks in their names, so a new id needs a matching mark.
 */
#include "RoadUnit.h"

#include <cwctype>

namespace realroad {

namespace {

// Ends in a backslash, as does the next path, so that callers can append an instance id or a class
// directly.
constexpr const wchar_t* kEnumKey = L"System\\CurrentControlSet\\Enum\\";
constexpr const wchar_t* kDeviceClassesKey = L"System\\CurrentControlSet\\Control\\DeviceClasses\\";
constexpr const wchar_t* kUsbClass = L"{36fc9e60-c465-11cf-8056-444553540000}";
constexpr const wchar_t* kDiskDriveClass = L"{4d36e967-e325-11ce-bfc1-08002be10318}";
constexpr const wchar_t* kVolumeClass = L"{71a27cdd-812a-11d0-bec7-00a0c91efb8b}";
// The disk interface class, as Windows embeds it in a volume's instance id and interface path.
constexpr const wchar_t* kDiskInterfaceClass = L"{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// Converts one wchar_t at a time, so the length never changes; SameText relies on that when it
// compares sizes first.
std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    return text;
}

// "USB\VID_5E3C&PID_0482\SERIAL" -> "##?#USB#VID_5E3C&PID_0482#SERIAL#{class}": the name of the
// interface key under Control\DeviceClasses\{class}.
std::wstring InterfaceKeyName(const std::wstring& instanceId, const wchar_t* interfaceClass)
{
    std::wstring name = L"##?#" + instanceId + L"#" + interfaceClass;
    for (wchar_t& c : name) {
        if (c == L'\\') {
            c = L'#';
        }
    }
    return name;
}

// "##?#..." -> "\\?\...": the interface path that the key name stands for.
std::wstring InterfacePathOfKey(const std::wstring& keyName)
{
    // Drops the four characters "##?#"; the name must have at least four, or substr throws. The
    // later "#" signs stay, since they belong to the path's own spelling.
    return L"\\\\?\\" + keyName.substr(4);
}

// "\\?\STORAGE#Volume#..." -> "##?#STORAGE#Volume#...".
std::wstring KeyNameOfInterfacePath(const std::wstring& path)
{
    return L"##?#" + path.substr(4);
}

// `bytes` counts bytes, not characters, and for string types it must include the terminating null.
bool SetValue(HKEY key, const wchar_t* name, DWORD type, const void* data, size_t bytes)
{
    return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(bytes)) ==
           ERROR_SUCCESS;
}

bool SetString(HKEY key, const wchar_t* name, const std::wstring& value)
{
    // The added one is the terminator: "0104" is stored as (4 + 1) * 2 = 10 bytes.
    return SetValue(key, name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
}

bool SetDword(HKEY key, const wchar_t* name, DWORD value)
{
    return SetValue(key, name, REG_DWORD, &value, sizeof(value));
}

bool SetMultiString(HKEY key, const wchar_t* name, const std::vector<std::wstring>& values)
{
    // Each string ends in a null and one more null ends the list: "A" and "BC" become A, 0, B, C,
    // 0, 0, which is 6 units or 12 bytes. An empty string in `values` would look like the end of
    // the list to a reader.
    std::wstring data;
    for (const std::wstring& value : values) {
        data += value;
        data.push_back(L'\0');
    }
    data.push_back(L'\0');
    return SetValue(key, name, REG_MULTI_SZ, data.data(), data.size() * sizeof(wchar_t));
}

// Owns one registry handle for its scope. Copying is deleted because two owners would close the
// same handle twice.
class Key {
public:
    Key(const std::wstring& path, bool create)
    {
        // Creating also makes missing parent keys, and opens a key that already exists with its
        // values intact. Opening without create fails when the key is missing, which is how
        // LoadUnit learns that nothing is stored.
        const LONG status = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                                     KEY_READ | KEY_WRITE, nullptr, &key_, nullptr)
                                   : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, &key_);
        if (status != ERROR_SUCCESS) {
            // A null handle is the one sign of failure: operator bool tests it and the destructor
            // skips it.
            key_ = nullptr;
        }
    }
    ~Key()
    {
        if (key_) {
            RegCloseKey(key_);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

private:
    HKEY key_ = nullptr;
};

// The fallback covers a missing value, another type, and data too large for a DWORD.
DWORD GetDword(HKEY key, const wchar_t* name, DWORD fallback)
{
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD) {
        return fallback;
    }
    return value;
}

std::wstring GetString(HKEY key, const wchar_t* name)
{
    wchar_t value[512] = {};
    // Holds back one unit, because registry strings may be stored without a terminator; the zeroed
    // last unit then ends the text. That leaves 511 units, and a longer value makes the query fail
    // and gives an empty string.
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::wstring();
    }
    return std::wstring(value);
}

// Creates the key or updates an existing one, so storing the same unit again is harmless. `error`
// is set only on failure.
bool WriteDeviceKey(const std::wstring& instanceId, const wchar_t* deviceClass,
                    const std::vector<std::wstring>& hardwareIds, std::wstring& error)
{
    Key key(kEnumKey + instanceId, true);
    if (!key || !SetString(key.get(), L"ClassGUID", deviceClass) ||
        !SetMultiString(key.get(), L"HardwareID", hardwareIds)) {
        error = L"cannot write Enum\\" + instanceId;
        return false;
    }
    return true;
}

bool WriteInterfaceKey(const wchar_t* interfaceClass, const std::wstring& keyName, const std::wstring& instanceId,
                       bool linked, std::wstring& error)
{
    // Builds three nested levels: the interface key holds DeviceInstance, its "#" subkey holds
    // SymbolicLink, and Control below that holds Linked.
    const std::wstring path = std::wstring(kDeviceClassesKey) + interfaceClass + L"\\" + keyName;
    Key key(path, true);
    Key reference(path + L"\\#", true);
    Key control(path + L"\\#\\Control", true);
    if (!key || !reference || !control || !SetString(key.get(), L"DeviceInstance", instanceId) ||
        !SetString(reference.get(), L"SymbolicLink", InterfacePathOfKey(keyName)) ||
        !SetDword(control.get(), L"Linked", linked ? 1 : 0)) {
        error = L"cannot write DeviceClasses\\" + std::wstring(interfaceClass) + L"\\" + keyName;
        return false;
    }
    return true;
}

// Removes the subkeys of `parent` whose names contain one of `marks` (letter case ignored).
void RemoveSubkeysMarked(const std::wstring& parent, const std::vector<std::wstring>& marks)
{
    Key key(parent, false);
    if (!key) {
        return;
    }
    // Names are collected first and deleted afterwards, because deleting during the enumeration
    // would shift the indexes and skip subkeys.
    std::vector<std::wstring> doomed;
    wchar_t name[512];
    for (DWORD index = 0;; ++index) {
        // Reset on each pass, since RegEnumKeyExW replaces it with the length of the name it
        // returned.
        DWORD units = 512;
        if (RegEnumKeyExW(key.get(), index, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        // Only the subkey name is converted, so marks must be given in upper case to match at all.
        const std::wstring upper = Upper(name);
        for (const std::wstring& mark : marks) {
            if (upper.find(mark) != std::wstring::npos) {
                doomed.emplace_back(name);
                // One matching mark is enough; going on could queue the same name twice.
                break;
            }
        }
    }
    for (const std::wstring& subkey : doomed) {
        // Takes the whole subtree, which an interface key needs because of its "#" and Control
        // levels.
        RegDeleteTreeW(key.get(), subkey.c_str());
    }
}

// Upper case, as RemoveSubkeysMarked needs. VID_5E3C finds the USB keys of all three products, and
// VEN_QVR the disk and volume keys, whose names carry the disk fields. The last two find the
// unrelated device and the stale volume interface, which contain neither.
const std::vector<std::wstring>& TestMarks()
{
    static const std::vector<std::wstring> marks = {L"VID_5E3C", L"VEN_QVR", L"VID_046D&PID_C52B",
                                                    L"5E3C0482-0000-4000-8000-00000000DEAD"};
    return marks;
}

}  // namespace

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && Upper(a) == Upper(b);
}

std::wstring UnrelatedUsbInstanceId()
{
    // The VID and PID part must stay in step with TestMarks, or RemoveUnitKeys would leave this
    // device behind.
    return L"USB\\VID_046D&PID_C52B\\5&2A9B1C0&0&1";
}

std::wstring UnrelatedHardwareId()
{
    return L"USB\\VID_046D&PID_C52B&REV_1201";
}

// Pure computation without registry access, so the same description gives the same ids whenever it
// is called.
UnitIdentity IdentityOf(const UnitDescription& unit)
{
    UnitIdentity id;
    const bool other = unit.product == Product::OtherOfMaker;
    // Sibling shares the unit's ids here and differs only in productText, so only the disk and
    // volume names tell the two apart.
    const std::wstring vidPid = other ? L"VID_5E3C&PID_0490" : L"VID_5E3C&PID_0482";
    id.productText = other ? L"QVR-490" : unit.product == Product::Sibling ? L"QVR-482+" : L"QVR-482TN";
    id.usbInstanceId = L"USB\\" + vidPid + L"\\" + unit.serial;
    id.hardwareIds = {L"USB\\" + vidPid + L"&REV_0100", L"USB\\" + vidPid};
    // Kept in mixed case for the interface path and upper-cased for the instance ids. With the
    // defaults it is Disk&Ven_QVR&Prod_QVR-482TN&Rev_0104, and the disk becomes
    // USBSTOR\DISK&VEN_QVR&PROD_QVR-482TN&REV_0104\5E3C0482A0000001&0.
    const std::wstring diskFields = L"Disk&Ven_QVR&Prod_" + id.productText + L"&Rev_" + unit.revision;
    id.diskInstanceId = L"USBSTOR\\" + Upper(diskFields) + L"\\" + unit.serial + L"&0";
    id.volumeInstanceId =
        L"STORAGE\\VOLUME\\_??_USBSTOR#" + Upper(diskFields) + L"#" + unit.serial + L"&0#" + Upper(kDiskInterfaceClass);
    id.volumeInterface = L"\\\\?\\STORAGE#Volume#_??_USBSTOR#" + diskFields + L"#" + unit.serial + L"&0#" +
                         kDiskInterfaceClass + L"#" + kVolumeInterfaceClass;
    // The carrier is the device that StoreUnit names as DeviceInstance of the volume interface.
    // Only SeparateVolume sets a stale interface; an empty one tells StoreUnit to write none.
    switch (unit.layout) {
    case TreeLayout::ChildVolume:
        id.volumeCarrierId = id.diskInstanceId;
        break;
    case TreeLayout::SeparateVolume:
        id.volumeCarrierId = id.volumeInstanceId;
        id.staleVolumeInterface = L"\\\\?\\STORAGE#Volume#{5e3c0482-0000-4000-8000-00000000dead}#0000000000007E00#" +
                                  std::wstring(kVolumeInterfaceClass);
        break;
    case TreeLayout::Grandchild:
        id.volumeCarrierId = id.volumeInstanceId;
        break;
    }
    return id;
}

bool StoreUnit(const UnitDescription& unit, std::wstring& error)
{
    // Opens an existing key without clearing it, so the eject counts survive. The chain below
    // stops at the first failed write, and values written before it remain.
    Key description(kDescriptionKey, true);
    if (!description || !SetDword(description.get(), L"Layout", static_cast<DWORD>(unit.layout)) ||
        !SetDword(description.get(), L"Product", static_cast<DWORD>(unit.product)) ||
        !SetString(description.get(), L"Revision", unit.revision) ||
        !SetString(description.get(), L"Serial", unit.serial) ||
        !SetString(description.get(), L"Drive", std::wstring(1, unit.drive)) ||
        !SetDword(description.get(), L"Present", unit.present ? 1 : 0) ||
        !SetDword(description.get(), L"Refusals", unit.refusals) ||
        !SetDword(description.get(), L"RefusalResult", unit.refusalResult) ||
        !SetDword(description.get(), L"VetoType", unit.vetoType) ||
        !SetString(description.get(), L"VetoName", unit.vetoName)) {
        error = L"cannot write the description";
        return false;
    }

    // The unrelated device is always there, and comes first in SetupAPI's list.
    const std::wstring unrelated = UnrelatedUsbInstanceId();
    if (!WriteDeviceKey(unrelated, kUsbClass, {UnrelatedHardwareId(), L"USB\\VID_046D&PID_C52B"}, error) ||
        !WriteInterfaceKey(kUsbDeviceInterfaceClass, InterfaceKeyName(unrelated, kUsbDeviceInterfaceClass), unrelated,
                           true, error)) {
        return false;
    }

    const UnitIdentity id = IdentityOf(unit);
    // Written whether or not the unit is present. Enum keys of an earlier description are not
    // removed here; RemoveUnitKeys does that.
    if (!WriteDeviceKey(id.usbInstanceId, kUsbClass, id.hardwareIds, error) ||
        !WriteDeviceKey(id.diskInstanceId, kDiskDriveClass,
                        {L"USBSTOR\\" + Upper(L"Disk&Ven_QVR&Prod_" + id.productText)}, error)) {
        return false;
    }
    // With ChildVolume the disk itself carries the volume interface, so there is no volume device
    // to write.
    if (unit.layout != TreeLayout::ChildVolume &&
        !WriteDeviceKey(id.volumeInstanceId, kVolumeClass, {L"STORAGE\\Volume"}, error)) {
        return false;
    }

    // The interfaces: present while the unit is attached; gone from SetupAPI's view otherwise.
    const std::wstring usbKey = InterfaceKeyName(id.usbInstanceId, kUsbDeviceInterfaceClass);
    const std::wstring volumeKey = KeyNameOfInterfacePath(id.volumeInterface);
    // Interfaces of an earlier state (another product, another revision) go first.
    RemoveSubkeysMarked(std::wstring(kDeviceClassesKey) + kUsbDeviceInterfaceClass, {L"VID_5E3C"});
    // The volume class can use the full list, while the USB class above is cleared by the unit's
    // vendor mark alone: the full list would also match the unrelated device's interface, written
    // a few steps earlier.
    RemoveSubkeysMarked(std::wstring(kDeviceClassesKey) + kVolumeInterfaceClass, TestMarks());
    // For an absent unit the removal above is the whole job.
    if (unit.present) {
        if (!WriteInterfaceKey(kUsbDeviceInterfaceClass, usbKey, id.usbInstanceId, true, error) ||
            !WriteInterfaceKey(kVolumeInterfaceClass, volumeKey, id.volumeCarrierId, true, error)) {
            return false;
        }
        // Linked is 0 here, which sets this interface apart from the current one on the same
        // carrier.
        if (!id.staleVolumeInterface.empty() &&
            !WriteInterfaceKey(kVolumeInterfaceClass, KeyNameOfInterfacePath(id.staleVolumeInterface),
                               id.volumeCarrierId, false, error)) {
            return false;
        }
    }
    return true;
}

bool LoadUnit(UnitDescription& unit)
{
    // Opened without create, so a missing description returns false, leaves `unit` untouched and
    // adds no key.
    Key description(kDescriptionKey, false);
    if (!description) {
        return false;
    }
    unit.layout = static_cast<TreeLayout>(GetDword(description.get(), L"Layout", 0));
    unit.product = static_cast<Product>(GetDword(description.get(), L"Product", 0));
    unit.revision = GetString(description.get(), L"Revision");
    unit.serial = GetString(description.get(), L"Serial");
    const std::wstring drive = GetString(description.get(), L"Drive");
    // The drive is stored as a one-character string; a missing or empty one gives U, the same as
    // the struct's default.
    unit.drive = drive.empty() ? L'U' : drive[0];
    // A missing value reads as absent, although a fresh UnitDescription starts as present.
    unit.present = GetDword(description.get(), L"Present", 0) != 0;
    unit.refusals = GetDword(description.get(), L"Refusals", 0);
    // The fallbacks 23 and 5 repeat the defaults in UnitDescription and should change together
    // with them.
    unit.refusalResult = GetDword(description.get(), L"RefusalResult", 23);
    unit.vetoType = GetDword(description.get(), L"VetoType", 5);
    unit.vetoName = GetString(description.get(), L"VetoName");
    return true;
}

void RemoveUnitKeys()
{
    // Takes the eject record too, since it lives in the same key. Results are ignored, so calling
    // this with nothing stored does no harm.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDescriptionKey);
    const std::vector<std::wstring>& marks = TestMarks();
    // The names at this level are the VID and PID keys; deleting one takes every serial below it.
    // The parent keys themselves stay.
    RemoveSubkeysMarked(std::wstring(kEnumKey) + L"USB", marks);
    RemoveSubkeysMarked(std::wstring(kEnumKey) + L"USBSTOR", marks);
    RemoveSubkeysMarked(std::wstring(kEnumKey) + L"STORAGE\\VOLUME", marks);
    RemoveSubkeysMarked(std::wstring(kDeviceClassesKey) + kUsbDeviceInterfaceClass, marks);
    RemoveSubkeysMarked(std::wstring(kDeviceClassesKey) + kVolumeInterfaceClass, marks);
}

bool SetUnitPresent(bool present, std::wstring& error)
{
    UnitDescription unit;
    if (!LoadUnit(unit)) {
        error = L"no description stored";
        return false;
    }
    unit.present = present;
    // Stores everything again, not just the flag, because the interface keys have to appear or
    // disappear with it.
    return StoreUnit(unit, error);
}

EjectRecord ReadEjectRecord()
{
    EjectRecord record;
    Key description(kDescriptionKey, false);
    // Without a key the record keeps its zeros, which reads the same as no request made yet.
    if (!description) {
        return record;
    }
    record.requests = GetDword(description.get(), L"EjectRequests", 0);
    record.accepted = GetDword(description.get(), L"EjectsAccepted", 0);
    record.lastResult = GetDword(description.get(), L"LastEjectResult", 0);
    record.lastInstanceId = GetString(description.get(), L"LastEjectInstanceId");
    record.lastNameUnits = GetDword(description.get(), L"LastVetoNameUnits", 0);
    return record;
}

void WriteEjectRecord(const EjectRecord& record)
{
    // Creates the key if needed. Failures are not reported, as the function returns nothing.
    Key description(kDescriptionKey, true);
    if (!description) {
        return;
    }
    SetDword(description.get(), L"EjectsAccepted", record.accepted);
    SetDword(description.get(), L"LastEjectResult", record.lastResult);
    SetString(description.get(), L"LastEjectInstanceId", record.lastInstanceId);
    SetDword(description.get(), L"LastVetoNameUnits", record.lastNameUnits);
    // The count last: the driver waits for it, and then reads the request's other values.
    SetDword(description.get(), L"EjectRequests", record.requests);
}

}  // namespace realroad
