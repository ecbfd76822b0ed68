/*
 * Answers the program's drive and USB queries for two emulated disks, the unit and another
 * product, each backed by a folder; drive letters that are not theirs go on to the real platform.
 * A scan leads from the device list to a node, its child, the instance identifiers, the volume
 * interface and the volume name, and the texts on that path come from one identity formed per
 * disk, so the steps match. mutex_ guards the state, and methods ending in Locked expect it held.
 * Where the volume's turn is needed too, it is taken before mutex_. Plugging in installs what the
 * folder holds; pulling out may take recent writes back.
 */
#include "demo/EmulatedUnit.h"

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

constexpr unsigned kDriveNoRootDir = 1;  // DRIVE_NO_ROOT_DIR: nothing is mounted at the letter
constexpr unsigned kDriveRemovable = 2;  // DRIVE_REMOVABLE

// CR_REMOVE_VETOED and PNP_VetoOutstandingOpen: a handle open on the volume.
constexpr uint32_t kConfigRemoveVetoed = 0x17;
constexpr uint32_t kVetoOutstandingOpen = 5;

// Each disk has a USB node and a disk node below it. The four values must differ, because
// DiskOfNodeLocked tells the disks apart by comparing them.
constexpr DeviceNode kUnitUsbNode = 0x10;
constexpr DeviceNode kUnitDiskNode = 0x11;
constexpr DeviceNode kOtherUsbNode = 0x20;
constexpr DeviceNode kOtherDiskNode = 0x21;

// A disk's own identity, from which Windows forms every identifier of its nodes.
struct DiskTexts {
    const wchar_t* vidPid;       // "VID_5E3C&PID_0482"
    std::wstring product;        // product field of the SCSI inquiry data
    std::wstring revision;       // four characters, as USB disks report it
    // Ends the USB instance identifier, and with "&0" added also the disk's.
    const wchar_t* serial;
    // Given with its braces; FormIdentity puts it between "\\?\Volume" and the closing backslash.
    const wchar_t* volumeGuid;
};

// Folds a to z only and leaves any other character as it is, so the result does not depend on the
// locale.
wchar_t UpperAscii(wchar_t c)
{
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

std::wstring UpperAscii(std::wstring text)
{
    for (wchar_t& c : text) {
        c = UpperAscii(c);
    }
    return text;
}

// Windows compares device identifiers without regard to case, and FormIdentity spells the same
// fields in both cases, so the queries below match with this.
bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && UpperAscii(a) == UpperAscii(b);
}

// The letter of "X:", "X:\" or "X:\...", or 0.
wchar_t DriveLetterOf(const std::wstring& path)
{
    // A path such as "\\?\STORAGE#..." has a backslash in second place and gives 0, which
    // DiskOfLetterLocked takes as no emulated disk.
    if (path.size() < 2 || path[1] != L':') {
        return 0;
    }
    const wchar_t letter = UpperAscii(path[0]);
    return (letter >= L'A' && letter <= L'Z') ? letter : 0;
}

// Bit 0 stands for A, so E gives 1 << 4 = 0x10. Anything but a capital letter gives 0, so a disk
// without a letter adds nothing to a mask.
uint32_t LetterBit(wchar_t letter)
{
    return (letter >= L'A' && letter <= L'Z') ? (1u << (letter - L'A')) : 0u;
}

// The version number as the four-character revision field: 104 -> "0104". The locator reads
// the revision's leading digits as the device version number.
std::wstring RevisionText(int version)
{
    wchar_t text[16];
    // The clamp keeps the field at four digits: 7 gives "0007", 12000 gives "9999" and -3 gives
    // "0000".
    std::swprintf(text, 16, L"%04d", std::clamp(version, 0, 9999));
    return text;
}

// Forms all identifiers of a disk from the same few texts, so that an answer to one query can be
// used as the question of the next. The methods below compare against these strings; a change of
// format here changes both sides together.
EmulatedUnit::Identity FormIdentity(const DiskTexts& disk)
{
    // The storage class GUID of disks, as Windows embeds it in a volume's instance identifier.
    static const std::wstring kDiskClass = L"{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    static const std::wstring kVolumeInterfaceClass = L"{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
    const std::wstring vendor = L"QVR";
    EmulatedUnit::Identity id;
    id.hardwareId = std::wstring(L"USB\\") + disk.vidPid + L"&REV_0100";
    id.usbInstanceId = std::wstring(L"USB\\") + disk.vidPid + L"\\" + disk.serial;
    const std::wstring diskFields =
        L"Disk&Ven_" + vendor + L"&Prod_" + disk.product + L"&Rev_" + disk.revision;
    // Instance identifiers carry the disk fields in capitals. The unit at version 104 gives
    // USBSTOR\DISK&VEN_QVR&PROD_QVR-482TN&REV_0104\0123456789&0.
    id.diskInstanceId = L"USBSTOR\\" + UpperAscii(diskFields) + L"\\" + disk.serial + L"&0";
    id.volumeInstanceId = L"STORAGE\\VOLUME\\_??_USBSTOR#" + UpperAscii(diskFields) + L"#" + disk.serial + L"&0#" +
                          UpperAscii(kDiskClass);
    // The interface path keeps the fields' own case and has # where the instance identifier has
    // backslashes. It ends without a backslash; VolumeNameForMountPoint expects one added.
    id.volumeInterface = L"\\\\?\\STORAGE#Volume#_??_USBSTOR#" + diskFields + L"#" + disk.serial + L"&0#" +
                         kDiskClass + L"#" + kVolumeInterfaceClass;
    // The closing backslash belongs to the name, as Windows returns volume names with it.
    id.volumeName = std::wstring(L"\\\\?\\Volume") + disk.volumeGuid + L"\\";
    return id;
}

// A list of the devices present at the moment it was opened. It owns its entries, so plugging or
// unplugging during a scan neither shifts an index nor leaves a dangling reference; the change
// shows in the next list opened.
class SnapshotDeviceList final : public IUsbDeviceList {
public:
    struct Entry {
        DeviceNode node;
        std::wstring hardwareIdUpper;
    };
    explicit SnapshotDeviceList(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    bool HasInterface(uint32_t index) override { return index < entries_.size(); }
    bool DeviceAt(uint32_t index, DeviceNode& node) override
    {
        if (index >= entries_.size()) {
            return false;
        }
        node = entries_[index].node;
        return true;
    }
    bool FirstHardwareIdUpper(uint32_t index, std::wstring& hardwareId) override
    {
        if (index >= entries_.size()) {
            return false;
        }
        hardwareId = entries_[index].hardwareIdUpper;
        return true;
    }

private:
    std::vector<Entry> entries_;
};

}  // namespace

// Applies the mapping to the host's paths when one was given, else takes the path as it stands. An
// empty result means the path has no place on the host, and the methods below then fail.
std::filesystem::path HostUnitStorage::Host(const std::wstring& path) const
{
    return toHost_ ? toHost_(path) : std::filesystem::path(path);
}

// Returns true with empty bytes for an empty file, so callers that need content must test for it,
// as InstallLocked does. When the file is missing or does not open, `bytes` is left untouched.
bool HostUnitStorage::ReadWholeFile(const std::wstring& path, std::string& bytes)
{
    const std::filesystem::path host = Host(path);
    std::error_code error;
    if (host.empty() || !std::filesystem::is_regular_file(host, error)) {
        return false;
    }
    std::ifstream in(host, std::ios::binary);
    if (!in) {
        return false;
    }
    // Stream buffer iterators skip no white space, and the binary mode keeps line ends, so the
    // bytes arrive exactly as stored.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Lists the plain files directly in the folder, by name only, in whatever order the host gives
// them. `names` is cleared only once the folder is known to exist.
bool HostUnitStorage::ListFiles(const std::wstring& path, std::vector<std::wstring>& names)
{
    const std::filesystem::path host = Host(path);
    std::error_code error;
    if (host.empty() || !std::filesystem::is_directory(host, error)) {
        return false;
    }
    names.clear();
    // The overloads with an error code do not throw; a failure ends the loop and remains in
    // `error`, which the return value reports.
    for (std::filesystem::directory_iterator entry(host, error), end; !error && entry != end; entry.increment(error)) {
        // Kept apart from `error`, so that an entry whose type cannot be read is passed over
        // without ending the listing.
        std::error_code typeError;
        if (entry->is_regular_file(typeError)) {
            names.push_back(entry->path().filename().wstring());
        }
    }
    return !error;
}

namespace {

// "A\\B" inside a folder, from a path relative to it as the host spells it.
std::wstring WindowsRelative(const std::filesystem::path& relative)
{
    std::wstring text = relative.generic_wstring();
    for (wchar_t& c : text) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return text;
}

}  // namespace

// Takes a picture of the whole folder, contents included, with paths relative to it and
// backslashes between names. It is the form the write-back model starts from and ReplaceTree
// writes back.
bool HostUnitStorage::ListTree(const std::wstring& path, std::vector<WriteBackModel::Object>& objects)
{
    const std::filesystem::path host = Host(path);
    std::error_code error;
    if (host.empty() || !std::filesystem::is_directory(host, error)) {
        return false;
    }
    objects.clear();
    for (std::filesystem::recursive_directory_iterator entry(host, error), end; !error && entry != end;
         entry.increment(error)) {
        WriteBackModel::Object object;
        object.path = WindowsRelative(entry->path().lexically_relative(host));
        std::error_code typeError;
        object.folder = entry->is_directory(typeError);
        if (!object.folder) {
            std::ifstream in(entry->path(), std::ios::binary);
            object.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            // A file that did not open leaves the stream failed without reaching its end. The
            // listing then fails as a whole instead of recording the file as empty.
            if (!in.good() && !in.eof()) {
                return false;
            }
        }
        objects.push_back(std::move(object));
    }
    // Sorting puts a folder before what it holds, since "A" is a prefix of "A\B". It also makes
    // the result independent of the host's directory order.
    std::sort(objects.begin(), objects.end(),
              [](const WriteBackModel::Object& a, const WriteBackModel::Object& b) { return a.path < b.path; });
    return !error;
}

// Empties the folder, then builds it anew from `objects`, which must name each folder before its
// contents, as ListTree's order does. It works step by step, so a false result can come after part
// of the tree has changed.
bool HostUnitStorage::ReplaceTree(const std::wstring& path, const std::vector<WriteBackModel::Object>& objects)
{
    const std::filesystem::path host = Host(path);
    std::error_code error;
    if (host.empty() || !std::filesystem::is_directory(host, error)) {
        return false;
    }
    // The names are collected before anything is removed, since it is unspecified whether a
    // directory iterator notices entries deleted during the walk.
    std::vector<std::filesystem::path> children;
    for (std::filesystem::directory_iterator entry(host, error), end; !error && entry != end; entry.increment(error)) {
        children.push_back(entry->path());
    }
    for (const auto& child : children) {
        std::filesystem::remove_all(child, error);
        if (error) {
            return false;
        }
    }
    for (const WriteBackModel::Object& object : objects) {
        // Joined in Windows spelling before the mapping, so the host mapping sees the same kind of
        // path as in the other methods.
        const std::filesystem::path place = Host(path + L"\\" + object.path);
        if (object.folder) {
            // Makes one level only, which is why the parent must already have been written.
            std::filesystem::create_directory(place, error);
        } else {
            std::ofstream out(place, std::ios::binary | std::ios::trunc);
            out.write(object.bytes.data(), static_cast<std::streamsize>(object.bytes.size()));
            if (!out) {
                return false;
            }
        }
        if (error) {
            return false;
        }
    }
    return true;
}

// Sets up both disks and gives the unit folder's present tree to the write-back model as its
// starting point. Only the unit can start plugged in; the other product waits for
// AttachOtherProduct.
EmulatedUnit::EmulatedUnit(IDeviceServices& platform, IUnitStorage& storage, const EmulatedUnitSetup& setup)
    : platform_(platform), storage_(storage), version_(setup.version), packageVersion_(setup.packageVersion)
{
    unit_.usbNode = kUnitUsbNode;
    unit_.diskNode = kUnitDiskNode;
    unit_.letter = UpperAscii(setup.unitLetter);
    unit_.folder = setup.unitFolder;
    unit_.present = setup.plugged;
    other_.usbNode = kOtherUsbNode;
    other_.diskNode = kOtherDiskNode;
    other_.letter = UpperAscii(setup.otherLetter);
    other_.folder = setup.otherFolder;
    other_.present = false;
    writeBack_.SetPolicy(setup.removalPolicy);
    std::vector<WriteBackModel::Object> objects;
    // When the folder cannot be listed, tracking stays off: volume calls are not noted and a pull
    // changes nothing in the folder. VolumeChangedOutside tries again.
    tracksWriteBack_ = storage_.ListTree(unit_.folder, objects);
    writeBack_.Reset(objects);
}

EmulatedUnit::~EmulatedUnit() = default;

// RequestEject calls the listener after letting go of mutex_, so it may ask the unit for its
// state.
void EmulatedUnit::SetEjectListener(std::function<void(const VolumeChange&)> listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ejectListener_ = std::move(listener);
}

// Describes one drive letter coming or going, with the letter as a mask bit: an arrival of E has
// unitMask 0x10.
VolumeChange EmulatedUnit::Change(bool arrival, wchar_t letter)
{
    VolumeChange change;
    change.arrival = arrival;
    change.unitMask = LetterBit(letter);
    return change;
}

void EmulatedUnit::InstallLocked()
{
    // The unit takes what the program left on its volume when it starts up again: the
    // firmware file's bytes, and with them and the data folder's files the whole update. It
    // reads only its own two names: a staging name holds whatever a cut-off copy left.
    UnitInstallation installation;
    // Plug has already counted this start, so the first plugging-in has number 1.
    installation.start = starts_;
    std::string firmware;
    // An empty file is no firmware image: the installer passes it over, as it does the
    // damaged copy the program empties when it cannot remove it.
    if (storage_.ReadWholeFile(unit_.folder + L"\\QVR482TN.XFW", firmware) && !firmware.empty()) {
        installation.firmware = true;
        installation.firmwareBytes = std::move(firmware);
        // Remembered beyond this start: firmware taken at one start and a data folder found at a
        // later one together complete the update.
        firmwareInstalled_ = true;
    }
    std::vector<std::wstring> names;
    const std::wstring folder = unit_.folder + L"\\482TN_UP";
    if (storage_.ListFiles(folder, names)) {
        installation.data = true;
        // The host lists files in no fixed order; sorting makes the recorded installation the same
        // from run to run.
        std::sort(names.begin(), names.end());
        for (const std::wstring& name : names) {
            std::string bytes;
            if (storage_.ReadWholeFile(folder + L"\\" + name, bytes)) {
                installation.dataFiles.emplace_back(name, std::move(bytes));
            }
        }
    }
    // The version moves only when firmware has been taken, the data folder exists and the package
    // is newer. From 104, a package of 105 gives 105, while 104, or 0 for an unknown version,
    // changes nothing and leaves the firmware mark standing.
    if (firmwareInstalled_ && installation.data && packageVersion_ > version_) {
        version_ = packageVersion_;
        firmwareInstalled_ = false;
    }
    installation.versionAfter = version_;
    // A start that found neither part is counted in starts_ but leaves no record here.
    if (installation.firmware || installation.data) {
        installations_.push_back(std::move(installation));
    }
}

// Starts the unit up and makes its volume appear. If it is already plugged in, the answer is a
// default VolumeChange and no start is counted.
VolumeChange EmulatedUnit::Plug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (unit_.present) {
        return {};
    }
    // Counted before the installation, which records the number, and also when the unit keeps its
    // old version.
    ++starts_;
    // A unit switched to keep its old version starts up again without taking anything.
    if (!keepsOldVersion_) {
        InstallLocked();
    }
    // Set after the installation, under the same lock, so no query sees the volume before the unit
    // has finished with it.
    unit_.present = true;
    ejected_ = false;
    return Change(true, unit_.letter);
}

VolumeChange EmulatedUnit::Unplug()
{
    // The cable is pulled: the volume keeps what reached the device. Any write under way ends
    // first (the volume's turn), as a pull cuts a call at a sector, never inside one.
    const auto turn = LockVolumeFiles();
    // The volume's turn comes first and mutex_ second, as in NoteUnclosedWrite and
    // VolumeChangedOutside. Taking them the other way round could make two threads wait for each
    // other.
    std::lock_guard<std::mutex> lock(mutex_);
    // After an accepted eject the unit is already absent, so this returns early and ejected_ stays
    // set until the next Plug.
    if (!unit_.present) {
        return {};
    }
    PullWriteBackLocked();
    unit_.present = false;
    ejected_ = false;
    return Change(false, unit_.letter);
}

// Only presence changes: the other product has no installation and no write-back. Repeating the
// current state yields a default VolumeChange.
VolumeChange EmulatedUnit::AttachOtherProduct(bool attached)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (other_.present == attached) {
        return {};
    }
    other_.present = attached;
    return Change(attached, other_.letter);
}

// While set, RequestEject refuses the unit; the other product can still be ejected.
void EmulatedUnit::SetOpenWindow(bool open)
{
    std::lock_guard<std::mutex> lock(mutex_);
    openWindow_ = open;
}

void EmulatedUnit::SetLowFreeSpace(bool low)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lowFreeSpace_ = low;
}

void EmulatedUnit::SetWriteProtected(bool writeProtected)
{
    std::lock_guard<std::mutex> lock(mutex_);
    writeProtected_ = writeProtected;
}

void EmulatedUnit::SetDriveUnreadable(bool unreadable)
{
    std::lock_guard<std::mutex> lock(mutex_);
    driveUnreadable_ = unreadable;
}

// Read by Plug alone, so a change takes effect at the unit's next start.
void EmulatedUnit::SetKeepsOldVersion(bool keeps)
{
    std::lock_guard<std::mutex> lock(mutex_);
    keepsOldVersion_ = keeps;
}

// A different model means different identifiers, so a plugged-in unit is reported as leaving and
// then arriving again, in that order. This is no start: nothing is installed and starts_ stays the
// same. An absent unit only changes its model.
std::vector<VolumeChange> EmulatedUnit::SetSibling(bool sibling)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (sibling_ == sibling) {
        return {};
    }
    sibling_ = sibling;
    if (!unit_.present) {
        return {};
    }
    return {Change(false, unit_.letter), Change(true, unit_.letter)};
}

// Reports no volume change. The next identity query notices the new number and forms the
// identifiers again.
void EmulatedUnit::SetVersion(int version)
{
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = version;
}

// Copies everything under one lock, so the fields belong to the same moment.
EmulatedUnitState EmulatedUnit::State() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    EmulatedUnitState state;
    state.plugged = unit_.present;
    state.ejected = ejected_;
    state.cutBacks = cutBacks_;
    state.version = version_;
    state.firmwareInstalled = firmwareInstalled_;
    state.sibling = sibling_;
    state.openWindow = openWindow_;
    state.lowFreeSpace = lowFreeSpace_;
    state.writeProtected = writeProtected_;
    state.driveUnreadable = driveUnreadable_;
    state.keepsOldVersion = keepsOldVersion_;
    state.otherProduct = other_.present;
    state.unitLetter = unit_.letter;
    state.otherLetter = other_.letter;
    state.ejectRequests = ejectRequests_;
    return state;
}

std::vector<UnitInstallation> EmulatedUnit::Installations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return installations_;
}

int EmulatedUnit::Starts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
}

bool EmulatedUnit::MapVolumePath(const std::wstring& path, std::wstring& mapped, bool& ours) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Disk* disk = DiskOfLetterLocked(DriveLetterOf(path));
    ours = disk != nullptr;
    if (!disk) {
        return false;
    }
    // "E:" names the volume's root directory as "E:\" does.
    std::wstring rest = path.substr(2);
    // A string that carries its terminating null inside counts as a bare "E:" too.
    if (rest.empty() || rest[0] == L'\0') {
        rest.insert(0, L"\\");
    }
    // An unplugged drive's paths lead into a folder that never exists, so every file service
    // fails on them as on a drive that has gone, and none reaches a drive of the same letter.
    mapped = (disk->present ? disk->folder : disk->folder + L".unplugged") + rest;
    return disk->present;
}

VolumeFaults EmulatedUnit::FaultsOfDrive(wchar_t letter) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    VolumeFaults faults;
    // A drive that has gone answers as gone, whatever its switches say.
    if (unit_.present && UpperAscii(letter) == unit_.letter) {
        faults.full = lowFreeSpace_;
        faults.writeProtected = writeProtected_;
        faults.unreadable = driveUnreadable_;
    }
    return faults;
}

EmulatedUnit::Identity EmulatedUnit::IdentityLocked(const Disk& disk) const
{
    // Every query of the scan asks for it: formed again only when the model or version changed.
    if (&disk == &unit_) {
        // The model and version form the cache's key: going from 104 to 105 makes the pair differ,
        // and the revision field becomes "0105". Any further input to the unit's identity must
        // join this key, or old identifiers would be returned.
        if (!unitIdentity_ || unitIdentityFor_ != std::make_pair(sibling_, version_)) {
            unitIdentity_ = FormIdentity({L"VID_5E3C&PID_0482", sibling_ ? L"QVR-482+" : L"QVR-482TN",
                                          RevisionText(version_), L"0123456789",
                                          L"{5e3c0482-0000-4000-8000-0123456789ab}"});
            unitIdentityFor_ = {sibling_, version_};
        }
        return *unitIdentity_;
    }
    // The other product's texts are constant, so its identity is formed once and needs no key.
    if (!otherIdentity_) {
        otherIdentity_ = FormIdentity({L"VID_5E3C&PID_0490", L"QVR-490", L"0100", L"5E3C0490A1",
                                       L"{5e3c0490-0000-4000-8000-5e3c0490a100}"});
    }
    return *otherIdentity_;
}

EmulatedUnit::Identity EmulatedUnit::UnitIdentity() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return IdentityLocked(unit_);
}

EmulatedUnit::Identity EmulatedUnit::OtherProductIdentity() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return IdentityLocked(other_);
}

// Finds a disk by letter even when it is absent, so that callers can answer "gone" instead of
// passing the question to a system drive of the same letter. Callers must check `present`
// themselves.
const EmulatedUnit::Disk* EmulatedUnit::DiskOfLetterLocked(wchar_t letter) const
{
    // Without this test a path that has no letter would match a disk set up without one.
    if (letter == 0) {
        return nullptr;
    }
    if (letter == unit_.letter) {
        return &unit_;
    }
    if (letter == other_.letter) {
        return &other_;
    }
    return nullptr;
}

// Unlike the search by letter, this finds present disks only: the nodes of an unplugged disk are
// unknown at once.
const EmulatedUnit::Disk* EmulatedUnit::DiskOfNodeLocked(DeviceNode node) const
{
    for (const Disk* disk : {&unit_, &other_}) {
        if (disk->present && (node == disk->usbNode || node == disk->diskNode)) {
            return disk;
        }
    }
    return nullptr;
}

// Both emulated letters are cleared first, then set again for present disks, which hides a system
// drive behind them. With C, D and E in use (0x1C) and the unit at E: unplugged, the result is
// 0x0C.
uint32_t EmulatedUnit::LogicalDriveMask()
{
    const uint32_t platformMask = platform_.LogicalDriveMask();
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t mask = platformMask & ~(LetterBit(unit_.letter) | LetterBit(other_.letter));
    for (const Disk* disk : {&unit_, &other_}) {
        if (disk->present) {
            mask |= LetterBit(disk->letter);
        }
    }
    return mask;
}

unsigned EmulatedUnit::DriveType(const std::wstring& rootPath)
{
    {
        // The inner block releases mutex_ before the question goes on to the platform, so a slow
        // drive does not hold up the other methods.
        std::lock_guard<std::mutex> lock(mutex_);
        if (const Disk* disk = DiskOfLetterLocked(DriveLetterOf(rootPath))) {
            return disk->present ? kDriveRemovable : kDriveNoRootDir;
        }
    }
    return platform_.DriveType(rootPath);
}

bool EmulatedUnit::HasDosDeviceName(const std::wstring& deviceName)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const Disk* disk = DiskOfLetterLocked(DriveLetterOf(deviceName))) {
            return disk->present;
        }
    }
    return platform_.HasDosDeviceName(deviceName);
}

// Accepts a drive root or a volume interface path with a backslash added. Both give the same
// volume name for a disk, which is how an interface found through the device tree can be matched
// to a drive letter.
bool EmulatedUnit::VolumeNameForMountPoint(const std::wstring& mountPoint, std::wstring& volumeName)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const wchar_t letter = DriveLetterOf(mountPoint);
        if (const Disk* disk = DiskOfLetterLocked(letter)) {
            if (!disk->present) {
                return false;
            }
            // Only the root of the volume is a mount point.
            if (mountPoint.size() != 3 || mountPoint[2] != L'\\') {
                return false;
            }
            volumeName = IdentityLocked(*disk).volumeName;
            return true;
        }
        // Absent disks are compared as well, so an interface remembered from before an unplugging
        // fails here instead of being asked of the platform.
        for (const Disk* disk : {&unit_, &other_}) {
            const Identity id = IdentityLocked(*disk);
            if (EqualIgnoringCase(mountPoint, id.volumeInterface + L"\\")) {
                if (!disk->present) {
                    return false;
                }
                volumeName = id.volumeName;
                return true;
            }
        }
    }
    return platform_.VolumeNameForMountPoint(mountPoint, volumeName);
}

// Lists the emulated devices only; the system's own USB devices do not appear.
std::unique_ptr<IUsbDeviceList> EmulatedUnit::OpenPresentUsbDevices()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Another product of the maker comes first, so that the program's warning about it shows
    // whichever of the two was plugged in first.
    std::vector<SnapshotDeviceList::Entry> entries;
    for (const Disk* disk : {&other_, &unit_}) {
        if (disk->present) {
            entries.push_back({disk->usbNode, UpperAscii(IdentityLocked(*disk).hardwareId)});
        }
    }
    return std::make_unique<SnapshotDeviceList>(std::move(entries));
}

bool EmulatedUnit::FirstChild(DeviceNode node, DeviceNode& child)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Disk* disk = DiskOfNodeLocked(node);
    // The disk is the USB node's only child and has no child of its own.
    if (!disk || node != disk->usbNode) {
        return false;
    }
    child = disk->diskNode;
    return true;
}

// Knows two nodes per present disk. The disk's identifier is what RemovalRelations takes next.
bool EmulatedUnit::InstanceId(DeviceNode node, std::wstring& instanceId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Disk* disk = DiskOfNodeLocked(node);
    if (!disk) {
        return false;
    }
    const Identity id = IdentityLocked(*disk);
    instanceId = node == disk->usbNode ? id.usbInstanceId : id.diskInstanceId;
    return true;
}

bool EmulatedUnit::VolumeInterfaces(const std::wstring& instanceId, bool allDevices, std::vector<std::wstring>& paths,
                                    uint32_t& reportedSize)
{
    (void)allDevices;  // the emulated volumes are present exactly while their disks are
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Disk* disk : {&unit_, &other_}) {
        if (!disk->present) {
            continue;
        }
        const Identity id = IdentityLocked(*disk);
        if (EqualIgnoringCase(instanceId, id.diskInstanceId)) {
            // A disk carries no volume interface itself: its volume is a device of its own.
            paths.clear();
            // The size counts characters of a list of null-terminated strings with one more null
            // at its end, so an empty list has size 1.
            reportedSize = 1;
            return true;
        }
        if (EqualIgnoringCase(instanceId, id.volumeInstanceId)) {
            paths.assign(1, id.volumeInterface);
            // The path's length plus its own null and the null that ends the list.
            reportedSize = static_cast<uint32_t>(id.volumeInterface.size() + 2);
            return true;
        }
    }
    return false;
}

// Leads from a disk to its volume device, whose identifier VolumeInterfaces then turns into a
// path. Other identifiers, the volume's own included, give false.
bool EmulatedUnit::RemovalRelations(const std::wstring& instanceId, std::vector<std::wstring>& instanceIds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Disk* disk : {&unit_, &other_}) {
        if (!disk->present) {
            continue;
        }
        const Identity id = IdentityLocked(*disk);
        if (EqualIgnoringCase(instanceId, id.diskInstanceId)) {
            instanceIds.assign(1, id.volumeInstanceId);
            return true;
        }
    }
    return false;
}

// Takes a USB node; a disk node or an absent disk gives false and leaves `veto` untouched. A
// vetoed request leaves the disk present. An accepted one makes it absent and tells the listener.
bool EmulatedUnit::RequestEject(DeviceNode node, EjectVeto& veto)
{
    VolumeChange change;
    std::function<void(const VolumeChange&)> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counts refused requests and unknown nodes too.
        ++ejectRequests_;
        Disk* disk = nullptr;
        if (unit_.present && node == unit_.usbNode) {
            disk = &unit_;
        } else if (other_.present && node == other_.usbNode) {
            disk = &other_;
        }
        if (!disk) {
            return false;
        }
        // An open window on the drive keeps a handle on the volume: Windows vetoes the request,
        // naming the volume device that has the handle open.
        if (disk == &unit_ && openWindow_) {
            veto = EjectVeto{kConfigRemoveVetoed, kVetoOutstandingOpen, IdentityLocked(*disk).volumeInstanceId};
            return false;
        }
        disk->present = false;
        if (disk == &unit_) {
            ejected_ = true;
            // The system wrote everything back and dismounted the volume before it let it go.
            ejectedWithPending_ = true;
        }
        change = Change(false, disk->letter);
        // Copied under the lock and called after it is released: mutex_ is not recursive, so a
        // listener that asked for State() under the lock would block.
        listener = ejectListener_;
    }
    if (listener) {
        listener(change);
    }
    return true;
}

// --- The volume's write-back ----------------------------------------------------------------

bool EmulatedUnit::InsideUnitVolume(const std::wstring& path, std::wstring& inside) const
{
    // Expects at least one character after "E:\", so the root itself is not inside. "E:\482TN_UP\"
    // gives "482TN_UP"; a path of another drive gives false.
    if (DriveLetterOf(path) != unit_.letter || path.size() < 4 || path[2] != L'\\') {
        return false;
    }
    inside = path.substr(3);
    while (!inside.empty() && inside.back() == L'\\') {
        inside.pop_back();
    }
    return !inside.empty();
}

// Tells the write-back model of a call on the unit's volume that has already run, as the bytes are
// read back from the folder. The caller holds the volume's turn, which this method does not take.
// Calls on other drives, on the volume's root or on an absent unit are ignored.
void EmulatedUnit::NoteVolumeCall(VolumeCall call, const std::wstring& path, const std::wstring& to)
{
    std::function<void(const WriteBackModel&)> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::wstring inside;
        std::wstring insideTo;
        if (!tracksWriteBack_ || !unit_.present || !InsideUnitVolume(path, inside)) {
            return;
        }
        // An earlier eject is settled before the new call is entered, so that it does not cover
        // changes made after it.
        TakeEjectLocked();
        switch (call) {
        case VolumeCall::Written: {
            std::string bytes;
            storage_.ReadWholeFile(unit_.folder + L"\\" + inside, bytes);
            writeBack_.Written(inside, bytes);
            break;
        }
        case VolumeCall::FolderMade: writeBack_.FolderMade(inside); break;
        case VolumeCall::Removed: writeBack_.Removed(inside); break;
        case VolumeCall::Renamed:
            if (!InsideUnitVolume(to, insideTo)) {
                return;
            }
            writeBack_.Renamed(inside, insideTo);
            break;
        case VolumeCall::Truncated: writeBack_.Truncated(inside); break;
        case VolumeCall::Flushed: writeBack_.Flushed(inside); break;
        }
        listener = writeListener_;
    }
    // The listener looks at the model; nothing else changes it while the volume's turn is held.
    if (listener) {
        // Runs without mutex_, so the listener may query the unit, and before CallEnded, so it
        // sees the model with the call still open.
        listener(writeBack_);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    writeBack_.CallEnded();
}

// Differs from a Written call in that it takes the volume's turn itself, reports to no listener
// and does not end a call in the model.
void EmulatedUnit::NoteUnclosedWrite(const std::wstring& path)
{
    const auto turn = LockVolumeFiles();
    std::lock_guard<std::mutex> lock(mutex_);
    std::wstring inside;
    if (!tracksWriteBack_ || !unit_.present || !InsideUnitVolume(path, inside)) {
        return;
    }
    TakeEjectLocked();
    std::string bytes;
    storage_.ReadWholeFile(unit_.folder + L"\\" + inside, bytes);
    writeBack_.WrittenUnclosed(inside, bytes);
}

// For changes to the folder that did not pass through NoteVolumeCall: the tree as it is now
// becomes the model's new starting point. The mark of an earlier eject goes too, since it
// concerned the state just replaced.
void EmulatedUnit::VolumeChangedOutside()
{
    const auto turn = LockVolumeFiles();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<WriteBackModel::Object> objects;
    tracksWriteBack_ = storage_.ListTree(unit_.folder, objects);
    writeBack_.Reset(objects);
    ejectedWithPending_ = false;
}

// Guarded by the volume's turn, which Unplug holds when it uses the chooser. The chooser runs with
// mutex_ held as well, so it must not call methods of the unit that lock it.
void EmulatedUnit::SetPullChooser(std::function<std::vector<bool>(const std::vector<WriteBackModel::Change>&)> chooser)
{
    const auto turn = LockVolumeFiles();
    pullChooser_ = std::move(chooser);
}

void EmulatedUnit::SetWriteListener(std::function<void(const WriteBackModel&)> listener)
{
    const auto turn = LockVolumeFiles();
    writeListener_ = std::move(listener);
}

RemovalPolicy EmulatedUnit::Policy() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writeBack_.Policy();
}

void EmulatedUnit::TakeEjectLocked()
{
    // An accepted eject put everything on the device; the model learns it at the next look,
    // since the eject's own caller holds no turn of the volume.
    if (ejectedWithPending_) {
        writeBack_.Ejected();
        ejectedWithPending_ = false;
    }
}

// Needs both the volume's turn and mutex_, as Unplug holds them. An accepted eject is entered
// first, so what it wrote back is not treated as pending.
void EmulatedUnit::PullWriteBackLocked()
{
    TakeEjectLocked();
    if (!tracksWriteBack_ || writeBack_.Pending().empty()) {
        return;
    }
    // Without a chooser the empty vector goes to the model, which then decides by itself what the
    // pull takes.
    const std::vector<bool> kept = pullChooser_ ? pullChooser_(writeBack_.Pending()) : std::vector<bool>();
    if (writeBack_.Loses(kept)) {
        // Only a pull that takes something back touches the folder.
        ++cutBacks_;
        storage_.ReplaceTree(unit_.folder, writeBack_.AfterPull(kept));
    }
    // Comes last because Loses and AfterPull are asked about the state before the pull; this call
    // then tells the model that it happened.
    writeBack_.Pulled(kept);
}
