#pragma once
// The demo's QVR-482TN: a USB mass-storage unit that exists only in this process. It answers
// the device queries the locator and the eject make, in the forms Windows gives them for a USB
// disk, and passes every query about another drive letter on to the real platform. Its volume
// is a real folder (see EmulatedVolume), mounted at a drive letter of its own while plugged in.
//
// The user-interface thread plugs, unplugs and flips switches while worker threads scan and
// eject, so all state sits behind one mutex. No callback is made with the mutex held.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "demo/WriteBackModel.h"
#include "platform/DeviceServices.h"
#include "platform/VolumeServices.h"

// The unit's own reading of the folder that holds its volume, as its installer reads it at a
// start: past the program's file services, so that no switch of the window and no test gate
// stands between the unit and what lies on its volume.
class IUnitStorage {
public:
    virtual ~IUnitStorage() = default;
    // The bytes of the file at `path`; false where no file can be read there (a folder included).
    virtual bool ReadWholeFile(const std::wstring& path, std::string& bytes) = 0;
    // The names of the files directly in the folder `path` (sub-folders left out); false where
    // there is no folder.
    virtual bool ListFiles(const std::wstring& path, std::vector<std::wstring>& names) = 0;
    // Every file and folder under the folder `path`, each by its path inside it with
    // backslashes, with a file's bytes; false where that cannot be read. A storage that cannot
    // list keeps the unit from cutting its volume back at a pull.
    virtual bool ListTree(const std::wstring& path, std::vector<WriteBackModel::Object>& objects)
    {
        (void)path;
        (void)objects;
        return false;
    }
    // Makes the folder `path` hold exactly `objects` (folders before what they hold): the volume
    // as the device kept it, after a pull.
    virtual bool ReplaceTree(const std::wstring& path, const std::vector<WriteBackModel::Object>& objects)
    {
        (void)path;
        (void)objects;
        return false;
    }
};

// IUnitStorage over this machine's file system: each path is given to `toHost` first (when
// set), so a test's volume that maps drive paths to folders can be read as the unit reads it.
class HostUnitStorage final : public IUnitStorage {
public:
    explicit HostUnitStorage(std::function<std::filesystem::path(const std::wstring&)> toHost = {})
        : toHost_(std::move(toHost))
    {
    }
    bool ReadWholeFile(const std::wstring& path, std::string& bytes) override;
    bool ListFiles(const std::wstring& path, std::vector<std::wstring>& names) override;
    bool ListTree(const std::wstring& path, std::vector<WriteBackModel::Object>& objects) override;
    bool ReplaceTree(const std::wstring& path, const std::vector<WriteBackModel::Object>& objects) override;

private:
    std::filesystem::path Host(const std::wstring& path) const;
    std::function<std::filesystem::path(const std::wstring&)> toHost_;
};

// What the unit took at one start: the bytes under the names it installs from. It installs
// only from the firmware file "QVR482TN.XFW" and the folder "482TN_UP" in its root, never from
// the program's staging names ("QVR482TN.STG", "482TN_UP.STG"), which may hold a cut-off copy.
struct UnitInstallation {
    int start = 0;                 // the unit's start it happened at, counted from 1
    bool firmware = false;         // a firmware file was taken (an empty one is not)
    std::string firmwareBytes;
    bool data = false;             // the data folder was there and taken
    // The data folder's files, name and bytes, sorted by name; a file that could not be read
    // is taken as no file.
    std::vector<std::pair<std::wstring, std::string>> dataFiles;
    int versionAfter = 0;          // the version the unit reports after this start
};

struct EmulatedUnitSetup {
    wchar_t unitLetter = L'E';
    wchar_t otherLetter = L'F';      // the drive of another product of the maker, when attached
    std::wstring unitFolder;         // the folder that holds the unit's volume
    std::wstring otherFolder;        // the folder that holds the other product's volume
    int version = 104;               // reported in the revision field
    int packageVersion = 0;          // what a complete update installs; 0: unknown, never installs
    bool plugged = true;
    // What the unit's volume keeps of the PC's writes when it is pulled out (WriteBackModel).
    RemovalPolicy removalPolicy = RemovalPolicy::QuickRemoval;
};

// What the unit's window shows and the automation reads.
struct EmulatedUnitState {
    bool plugged = false;
    bool ejected = false;            // the last removal was an accepted eject request
    int version = 0;
    bool firmwareInstalled = false;  // a firmware file was taken at a plug-in since the last update
    bool sibling = false;            // reports the product field of the sibling model QVR-482+
    bool openWindow = false;         // a window on the drive is open: eject requests are refused
    bool lowFreeSpace = false;
    bool writeProtected = false;     // every write onto the unit's volume is refused
    bool driveUnreadable = false;    // the free-space query of the unit's volume fails
    bool keepsOldVersion = false;    // a plug-in installs nothing the program left on the volume
    bool otherProduct = false;       // another product of the maker is attached
    wchar_t unitLetter = 0;
    wchar_t otherLetter = 0;
    int ejectRequests = 0;
    int cutBacks = 0;                // pulls that left the volume other than the PC saw it
};

// The faults switched on for one drive letter: all off for any drive but the present unit's.
struct VolumeFaults {
    bool full = false;
    bool writeProtected = false;
    bool unreadable = false;
};

// A change that Windows would announce with a WM_DEVICECHANGE broadcast.
struct VolumeChange {
    bool arrival = false;
    uint32_t unitMask = 0;  // the drive letters concerned, bit 0 = A
};

class EmulatedUnit final : public IDeviceServices {
public:
    // `platform` answers for every drive letter that is not emulated; `storage` reads the unit's
    // folder when it installs an update at plug-in.
    EmulatedUnit(IDeviceServices& platform, IUnitStorage& storage, const EmulatedUnitSetup& setup);
    ~EmulatedUnit() override;

    // Called after an accepted eject request takes the unit away, on the requesting thread
    // (often a worker). The listener must not block; the demo posts the broadcast to its window.
    void SetEjectListener(std::function<void(const VolumeChange&)> listener);

    // Controls of the unit's window. Each returns the change to broadcast (unitMask 0: none).
    VolumeChange Plug();
    VolumeChange Unplug();
    VolumeChange AttachOtherProduct(bool attached);
    void SetOpenWindow(bool open);
    void SetLowFreeSpace(bool low);
    void SetWriteProtected(bool writeProtected);
    void SetDriveUnreadable(bool unreadable);
    void SetKeepsOldVersion(bool keeps);
    // The sibling model carries the same USB identity with the product field "QVR-482+".
    // A plugged unit is taken away and brought back as the other model: both changes are returned.
    std::vector<VolumeChange> SetSibling(bool sibling);
    void SetVersion(int version);

    EmulatedUnitState State() const;
    // Every installation so far, in the order of the starts that made them.
    std::vector<UnitInstallation> Installations() const;
    // The starts so far: plug-ins of the unit while it was away (its first start, when set up
    // plugged, is not counted: it found nothing of the program's).
    int Starts() const;

    // Where "X:..." of an emulated drive lives on the real file system, while that drive is
    // present. False for any other path (it is not ours) with `ours` false, or for a drive of ours
    // that is absent with `ours` true; then `mapped` is a place under a folder that never exists.
    bool MapVolumePath(const std::wstring& path, std::wstring& mapped, bool& ours) const;
    // What the window's switches do to the volume at `letter` (any case).
    VolumeFaults FaultsOfDrive(wchar_t letter) const;

    // The program's file operations on the emulated volumes and the unit window's listing of
    // them take turns. A listing holds find handles on the folders, and a folder with an open
    // handle cannot be removed (Windows answers a sharing violation), just as an Explorer
    // window on the drive would keep the update folder there. The volume services hold this
    // for each operation; the window lists only when it gets it at once, so the
    // user-interface thread never waits for a worker's copy or removal.
    std::unique_lock<std::mutex> LockVolumeFiles() const { return std::unique_lock<std::mutex>(filesMutex_); }
    std::unique_lock<std::mutex> TryLockVolumeFiles() const
    {
        return std::unique_lock<std::mutex>(filesMutex_, std::try_to_lock);
    }

    // --- IDeviceServices --------------------------------------------------------------------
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

    // --- The volume's write-back (WriteBackModel) ----------------------------------------------
    // The program's file services tell the unit each write onto its volume that succeeded,
    // while they hold the volume's turn (LockVolumeFiles). `path` is "X:\\..." on the unit's
    // drive; any other path is passed over. A rename gives `to`.
    enum class VolumeCall { Written, FolderMade, Removed, Renamed, Truncated, Flushed };
    void NoteVolumeCall(VolumeCall call, const std::wstring& path, const std::wstring& to = std::wstring());
    // A file the unit's volume holds part of, written and never closed: a copy that the pull
    // about to come cuts off. Its bytes are read from the volume's folder.
    void NoteUnclosedWrite(const std::wstring& path);
    // The volume's folder was changed past the program's file services (a test putting an
    // earlier run's files there): all of it counts as on the device.
    void VolumeChangedOutside();
    // Chooses which of the changes not yet on the device a pull keeps (one flag each). Unset:
    // none is kept. Called with the volume's turn held.
    void SetPullChooser(std::function<std::vector<bool>(const std::vector<WriteBackModel::Change>&)> chooser);
    // Called after each noted write, before the end of the call is taken (so that quick removal
    // still shows what the call left pending): a moment at which the cable may be pulled.
    void SetWriteListener(std::function<void(const WriteBackModel&)> listener);
    RemovalPolicy Policy() const;

    // Identifiers as the unit reports them (also shown in its window).
    struct Identity {
        std::wstring hardwareId;          // first hardware identifier of the USB node
        std::wstring usbInstanceId;
        std::wstring diskInstanceId;      // the storage node, the USB node's only child
        std::wstring volumeInstanceId;    // the volume device, the disk's removal relation
        std::wstring volumeInterface;     // the volume's interface path, no trailing backslash
        std::wstring volumeName;          // \\?\Volume{...}\ of the volume
    };
    Identity UnitIdentity() const;
    Identity OtherProductIdentity() const;

private:
    // One emulated USB disk: the unit or the other product.
    struct Disk {
        DeviceNode usbNode = 0;
        DeviceNode diskNode = 0;
        wchar_t letter = 0;
        std::wstring folder;
        bool present = false;
    };

    Identity IdentityLocked(const Disk& disk) const;
    const Disk* DiskOfLetterLocked(wchar_t letter) const;
    const Disk* DiskOfNodeLocked(DeviceNode node) const;
    void InstallLocked();
    static VolumeChange Change(bool arrival, wchar_t letter);

    IDeviceServices& platform_;
    IUnitStorage& storage_;
    mutable std::mutex mutex_;
    mutable std::mutex filesMutex_;  // taken before mutex_ where both are held, never while it is held
    Disk unit_;
    Disk other_;
    int version_;
    int packageVersion_;
    bool ejected_ = false;
    bool firmwareInstalled_ = false;
    bool sibling_ = false;
    bool openWindow_ = false;
    bool lowFreeSpace_ = false;
    bool writeProtected_ = false;
    bool driveUnreadable_ = false;
    bool keepsOldVersion_ = false;
    int ejectRequests_ = 0;
    int starts_ = 0;
    std::vector<UnitInstallation> installations_;
    std::function<void(const VolumeChange&)> ejectListener_;
    // Guarded by filesMutex_: what the device holds of the PC's writes.
    WriteBackModel writeBack_;
    bool tracksWriteBack_ = false;
    std::function<std::vector<bool>(const std::vector<WriteBackModel::Change>&)> pullChooser_;
    std::function<void(const WriteBackModel&)> writeListener_;
    // The path inside the unit's volume of "X:\\..." on its drive, or false.
    bool InsideUnitVolume(const std::wstring& path, std::wstring& inside) const;
    // Cuts the unit's folder back to what the device keeps. With filesMutex_ held.
    void PullWriteBackLocked();
    // An accepted eject put everything on the device: taken into the model at its next use.
    bool ejectedWithPending_ = false;
    // The identities as last formed (under mutex_), and the unit's model and version then.
    mutable std::optional<Identity> unitIdentity_;
    mutable std::pair<bool, int> unitIdentityFor_{false, 0};
    mutable std::optional<Identity> otherIdentity_;
    int cutBacks_ = 0;
    void TakeEjectLocked();
};
