#pragma once
// Volume services over folders: each drive letter added is a fresh temporary folder, and a
// path "X:\..." reaches into it. Any other path (the package reader's temporary files) is a
// real local path. Built with Backing::Memory, the drives hold their files and folders in
// memory instead, with the same answers, journal and free space; other paths stay real
// local paths (a copy from a local temporary file onto such a drive reads the host file). Free space is settable per drive (a removal gives the bytes of the files it
// removes back to it; a copy takes none), and each service can be made to fail.
// Safe to use from worker threads.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/VolumeServices.h"

class FakeVolume : public IVolumeServices {
public:
    static constexpr uint64_t kPlentyOfSpace = uint64_t{1} << 40;
    // Answers of the shell delete for an object that is not there, and for a source list that
    // is not one name ended by a double NUL.
    static constexpr int kShellNotFound = 2;
    static constexpr int kShellBadSourceList = 0x7C;

    // Where the drives keep what they hold: folders under a temporary folder of the host, or
    // memory. Names are matched as the host-folder backing matches them on this host: the drive
    // letter in any case, every other part exactly.
    enum class Backing { HostFolders, Memory };

    explicit FakeVolume(Backing backing = Backing::HostFolders);
    ~FakeVolume() override;
    FakeVolume(const FakeVolume&) = delete;
    FakeVolume& operator=(const FakeVolume&) = delete;

    Backing DriveBacking() const { return m_backing; }

    // Makes `letter` a volume backed by a new empty folder; returns the folder (empty with
    // Backing::Memory, where there is none).
    std::filesystem::path AddDrive(wchar_t letter, uint64_t freeBytes = kPlentyOfSpace);
    void SetFreeBytes(wchar_t letter, uint64_t freeBytes);

    // Host path of a Windows path: "X:\..." of an added drive maps into its folder, any other
    // path is taken as a local path. Empty for a drive path of no added drive, or one whose
    // parts hold "..", a colon or nothing. With Backing::Memory a drive path has no host
    // place: empty for every drive path (use Exists, IsFolder, Contents, ListFolder instead).
    std::filesystem::path HostPath(const std::wstring& path) const;

    // Setting up and looking at a volume by Windows paths.
    void PutFile(const std::wstring& path, const std::string& contents);
    void PutFolder(const std::wstring& path);
    bool Exists(const std::wstring& path) const;
    bool IsFolder(const std::wstring& path) const;
    // The bytes of the file at `path`; empty where there is no file that can be read.
    std::string Contents(const std::wstring& path) const;
    // Every file and folder of the volume, relative to its root with backslashes, sorted.
    std::vector<std::wstring> Listing(wchar_t letter) const;
    // What the folder `path` holds directly, sorted by name; false where there is no folder.
    struct FolderEntry {
        std::wstring name;
        bool folder = false;
    };
    bool ListFolder(const std::wstring& path, std::vector<FolderEntry>& entries) const;
    // Removes the file or the folder (with all it holds) at `path` past the volume services,
    // as PutFile writes past them: nothing is journalled and no free space is given back.
    // False where there is nothing to remove or it cannot be removed.
    bool Erase(const std::wstring& path);

    // Failure switches.
    void FailFreeSpaceQuery(bool fail);
    // Attribute reads of every path containing `fragment` fail with `error` (by default the
    // error of a volume that is not ready); empty: none fail.
    void FailAttributeReadsContaining(const std::wstring& fragment, uint32_t error = kErrorNotReady);
    void FailMakeDirectory(bool fail);
    // The k-th copy onto a volume (counted from 1) fails part way: the destination is left
    // with the first half of the source, as a copy cut off by a full or removed volume. 0: none.
    void FailVolumeCopyAt(int k);
    // The k-th copy onto a volume (counted from 1) reports success, but one byte of what it
    // wrote is flipped (an empty file gains a byte), as a write corrupted on its way. 0: none.
    void CorruptVolumeCopyAt(int k);
    // Nonzero: every read-back of a copy fails with this Windows error code.
    void FailReadBackWith(uint32_t windowsError);
    // Nonzero: every shell delete (or each whose list contains `fragment`) answers `result` and
    // removes nothing.
    void FailShellDeleteWith(int result, const std::wstring& fragment = std::wstring());
    // Every shell delete whose list contains `fragment` answers 0 and removes nothing, as when the
    // user cancels the shell's progress window; empty: none.
    void StopShellDeleteSilently(const std::wstring& fragment);
    // File removals (RemoveFile) of paths containing `fragment` fail with `error` and remove
    // nothing, as on a volume that refuses writes; empty: none fail.
    void FailFileRemovalsContaining(const std::wstring& fragment, uint32_t error = kErrorAccessDenied);
    // Truncations of paths containing `fragment` fail with `error`; empty: none fail.
    void FailTruncationsContaining(const std::wstring& fragment, uint32_t error = kErrorAccessDenied);
    // Renames whose old or new path contains `fragment` fail with `error` and rename nothing;
    // empty: none fail. With `times` >= 0 only that many fail, and the later ones go on, as
    // when another program lets go of a file it held open.
    void FailRenamesContaining(const std::wstring& fragment, uint32_t error = kErrorAccessDenied, int times = -1);
    // Flushes of paths containing `fragment` fail with `error`; empty: none fail.
    void FailFlushesContaining(const std::wstring& fragment, uint32_t error = kErrorAccessDenied);
    // Whether a flush also writes the host's file to its disk (fsync; the default). The walks
    // turn it off: what a flush makes durable on their unit is kept by the unit's write-back
    // model, and a disk write per flush would only slow them down.
    void FlushToHostDisk(bool flush) { m_flushToHostDisk = flush; }
    // `action` runs on the calling thread after each shell delete, whatever its answer.
    void OnShellDelete(std::function<void()> action);
    // `action` runs on the calling thread after each flush, successful or not, with its path.
    void OnFlush(std::function<void(const std::wstring&)> action);
    // `action` runs on the copying thread right after the k-th copy onto a volume (counted from
    // 1) has written its file, before the copy returns: a moment between two file operations of
    // a transfer. 0: none.
    void AfterVolumeCopy(int k, std::function<void()> action);
    // Read-backs throw std::bad_alloc, as one that cannot get its buffers would if it let the
    // failure out; for the callers' side of that fault.
    void ThrowFromReadBack(bool doThrow);
    // Attribute reads of paths containing `fragment` report `size` instead of the real one.
    void ReportSizeFor(const std::wstring& fragment, uint64_t size);

    // What was asked.
    struct ShellDeleteCall {
        WindowHandle owner;
        std::wstring sourceList;
    };
    std::vector<ShellDeleteCall> ShellDeleteCalls() const;
    std::vector<std::wstring> FreeSpaceQueries() const;
    int VolumeCopyCount() const;
    int ReadBackCount() const;
    // The calls on volume paths that write or read back, in their order, each "<op> <path>"
    // (a rename "rename <from> <to>"), op one of copy, verify, flush, rename, remove,
    // truncate, make-folder, shell-delete; whether or not they succeeded.
    std::vector<std::wstring> Calls() const;
    // Grows with every call that may have changed what a drive holds (PutFile, PutFolder and
    // every journalled call), so that a caller can tell a drive it looked at is unchanged.
    uint64_t Generation() const { return m_generation.load(); }
    // The waits before a retry that were asked for, in milliseconds; none is slept.
    std::vector<unsigned> Waits() const;

    bool QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes) override;
    bool ReadAttributes(const std::wstring& path, FileAttributeData& data) override;
    bool CopyFileTo(const std::wstring& source, const std::wstring& destination, bool failIfExists) override;
    // Reads the copy past the host's page cache where its file system allows direct I/O, as
    // the unbuffered read of Windows does.
    CopyVerification VerifyCopy(const std::wstring& source, const std::wstring& destination) override;
    bool RemoveFile(const std::wstring& path) override;
    bool TruncateFile(const std::wstring& path) override;
    bool MakeDirectory(const std::wstring& path) override;
    bool RenameObject(const std::wstring& from, const std::wstring& to) override;
    // Writes the host file through to its disk (fsync). Like the Windows call, it needs an
    // existing file: a folder or a missing path fails.
    bool FlushToDevice(const std::wstring& path) override;
    void WaitBeforeRetry(unsigned milliseconds) override;
    int ShellDelete(WindowHandle owner, const std::wstring& sourceList) override;
    uint32_t LastErrorCode() const override;

    // The error codes the failures give, as Windows gives them for such a failure.
    static constexpr uint32_t kErrorAccessDenied = 5;  // a folder that cannot be made
    static constexpr uint32_t kErrorNotReady = 21;     // a free-space query or attribute read that fails
    static constexpr uint32_t kErrorSharingViolation = 32;  // a file another program holds open
    static constexpr uint32_t kErrorDiskFull = 112;    // a copy cut off part way
    static constexpr uint32_t kErrorAlreadyExists = 183;  // a rename onto a name that is taken

    // Where the files of a host path live: a host folder or memory (internal to FakeVolume.cpp).
    class Storage;

private:
    Storage& StoreOf(const std::filesystem::path& host) const;

    // The copy itself; `volumeCopyNumber` is its count among the copies onto a volume, or 0.
    bool CopyFileLocked(const std::wstring& source, const std::wstring& destination, bool failIfExists,
                        int& volumeCopyNumber);
    // The attribute read itself: 0, or the Windows error it fails with.
    uint32_t AttributesOf(const std::wstring& path, FileAttributeData& data);

    struct Drive {
        std::filesystem::path folder;
        uint64_t freeBytes = 0;
    };
    static bool IsDrivePath(const std::wstring& path);
    std::filesystem::path HostPathLocked(const std::wstring& path) const;
    // Adds the bytes of the files at and under `host` to the free space of the drive of `path`.
    void GiveBackBytesLocked(const std::wstring& path, const std::filesystem::path& host);

    mutable std::mutex m_mutex;
    Backing m_backing;
    // The drives' folders lie under m_root: a host folder, or with Backing::Memory a name that
    // only m_memory knows (guarded by m_mutex).
    std::filesystem::path m_root;
    std::unique_ptr<Storage> m_host;
    std::unique_ptr<Storage> m_memory;
    std::map<wchar_t, Drive> m_drives;
    bool m_failFreeSpace = false;
    std::wstring m_failAttributesFragment;
    uint32_t m_failAttributesError = kErrorNotReady;
    bool m_failMakeDirectory = false;
    int m_failCopyAt = 0;
    int m_volumeCopies = 0;
    int m_corruptCopyAt = 0;
    uint32_t m_readBackError = 0;
    int m_readBacks = 0;
    bool m_throwFromReadBack = false;
    std::wstring m_failRemovalFragment;
    uint32_t m_failRemovalError = kErrorAccessDenied;
    std::wstring m_failRenameFragment;
    uint32_t m_failRenameError = kErrorAccessDenied;
    int m_failRenameTimes = -1;
    std::vector<unsigned> m_waits;
    int m_afterCopyAt = 0;
    std::function<void()> m_afterCopy;
    std::wstring m_failTruncationFragment;
    uint32_t m_failTruncationError = kErrorAccessDenied;
    int m_shellDeleteResult = 0;
    std::wstring m_shellDeleteFragment;
    std::wstring m_silentStopFragment;
    std::vector<std::pair<std::wstring, uint64_t>> m_reportedSizes;
    std::vector<ShellDeleteCall> m_shellDeleteCalls;
    std::vector<std::wstring> m_freeSpaceQueries;
    std::wstring m_failFlushFragment;
    uint32_t m_failFlushError = kErrorAccessDenied;
    std::function<void(const std::wstring&)> m_onFlush;
    bool m_flushToHostDisk = true;
    std::atomic<uint64_t> m_generation{0};
    std::function<void()> m_onShellDelete;
    int ShellDeleteLocked(WindowHandle owner, const std::wstring& sourceList);
    std::vector<std::wstring> m_calls;
    // Adds a call to the journal when `path` lies on a volume. Under the lock.
    void Journal(const wchar_t* op, const std::wstring& path, const std::wstring& more = std::wstring());
};
