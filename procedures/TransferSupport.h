#pragma once
// What the update procedures share after the gate: the paths they form on the unit's volume,
// the copy onto it and the temporary files they own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/VersionGate.h"
#include "platform/DiagnosticsLog.h"
#include "platform/Notifications.h"
#include "platform/VolumeServices.h"
#include "platform/WorkerDialog.h"

// Waits for the program's verdict on its own signature. A refused program posts the package
// error page (notification 10 with the refusal's code) and returns false: nothing may be
// written to the unit, nor anything removed from it. When the wizard ends during the wait (or
// has ended when the verdict comes) it returns false and posts nothing: the owner cancelled
// before anything was written.
bool SignatureAllowsWriting(IWorkerDialog& dialog);

// The entry both transfers share: `transfer` runs with the dialog only when the program's
// signature allows writing and the gate lets `worker` on; both are decided before anything on
// the unit is touched (the signature check started with the wizard). Returns 0.
unsigned RunTransfer(void* dialogObject, GateWorker worker, void (*transfer)(IWorkerDialog&));

// "X:": the directory name of the free-space query, with no backslash.
std::wstring DriveDirectoryName(wchar_t drive);
// "X:\name".
std::wstring RootPath(wchar_t drive, const std::wstring& name);

// Destinations of the files named by the package: the firmware "X:\name" in the root, a data
// file "X:\482TN_UP\name". The name is outside input: it must be a plain file name and the
// path must fit the unit's path buffer; otherwise false, and nothing is written under it.
// A firmware name that is the staging name (in any case) is refused too: the rename would
// give the copy the name it already has, which the next run removes as a cut-off copy.
bool FormFirmwarePath(wchar_t drive, const std::wstring& name, std::wstring& path);
bool FormDataFilePath(wchar_t drive, const std::wstring& name, std::wstring& path);
// Where a data file is written first: "X:\482TN_UP.STG\name", for a name FormDataFilePath
// took. Four units longer than the unit's own path, and still inside the system's MAX_PATH.
std::wstring DataFileStagingPath(wchar_t drive, const std::wstring& name);

// The opening both transfers share after the gate: the free bytes of the unit's volume ("X:",
// no backslash) and the file count record, which must be readable. On failure it posts
// notification 14 or 10 and returns false.
bool QueryFreeSpaceAndFileCount(IWorkerDialog& dialog, uint64_t& freeBytes, std::wstring& fileCountText);
// The free bytes alone, as above: asked again once staging leftovers are gone (notification 14
// and false when the query fails).
bool QueryFreeBytes(IWorkerDialog& dialog, uint64_t& freeBytes);

// How a copy onto the unit's volume ended.
enum class VolumeCopyStage {
    Done,          // written and read back equal to the source
    CopyFailed,    // the copy itself failed
    VerifyFailed,  // written through to the device, but read back unequal or not at all
    FlushFailed,   // written, but could not be written through to the device
};

struct VolumeCopyResult {
    VolumeCopyStage stage = VolumeCopyStage::Done;
    CopyVerification verification;  // what the read-back found, when it ran
    uint32_t flushError = 0;        // FlushFailed: the system's error of the flush
    // A failed copy that could be neither removed nor cut to zero bytes: the damaged file is
    // still on the unit, which would install it at its next start.
    bool damagedCopyKept = false;
    // The system's error of the removal that failed, when the damaged copy was kept.
    uint32_t removalError = 0;
    bool Succeeded() const { return stage == VolumeCopyStage::Done; }
};

// Copies a file onto the unit's volume, replacing one of that name, flushes it to the device
// (FlushToDevice), and then reads it back from the device to compare it with the source: the
// directory entry and the allocation table may still be in the system's cache after the copy,
// and a copy is given its name only once all of it is on the device and read back from there.
// A copy that fails part way, cannot be flushed or reads back wrong is
// removed: the unit would install a cut-off or damaged update file. When it cannot be removed,
// it is cut to zero bytes. A failed copy or read-back, a failed removal, and the truncation or
// its failure are logged, with the system's error code where there is one. A file that is not
// there counts as removed only after a copy that failed: after a completed copy, "path not
// found" means the drive went away during the read-back, and the file is still on the unit.
//
// The transfers copy under a staging name (see Cleanup.h), so a damaged copy never lies under a
// name the unit installs from; every failed copy, also one that stays on the unit, is a
// file-access failure for them (notification 16): the unit never installs a staging name, and
// the next run and the cleanup remove it.
VolumeCopyResult CopyOntoVolume(IVolumeServices& volume, IDiagnosticsLog& log, const std::wstring& source,
                                const std::wstring& destination);

// Logs a file operation that failed: "<operation> failed", the path and the system's code.
void LogFailedFileOperation(IDiagnosticsLog& log, const wchar_t* operation, const std::wstring& path,
                            uint32_t errorCode) noexcept;


// The temporary files one procedure run owns, by entry index. Whatever is still held is
// deleted when the run ends, on every path; a deletion that fails is logged.
class TemporaryFiles {
public:
    TemporaryFiles(IVolumeServices& volume, IDiagnosticsLog& log) : m_volume(volume), m_log(log) {}
    ~TemporaryFiles() { RemoveFrom(0); }
    TemporaryFiles(const TemporaryFiles&) = delete;
    TemporaryFiles& operator=(const TemporaryFiles&) = delete;

    // Appends the next entry; an empty path holds no file. A file that cannot be taken in (no
    // memory for the entry) is deleted before the failure goes on.
    void Add(const std::wstring& path);
    std::size_t Count() const { return m_paths.size(); }
    const std::wstring& Path(std::size_t index) const { return m_paths[index]; }
    // Deletes the file of one entry now.
    void Remove(std::size_t index);
    // Deletes the files of the entries from `first` on.
    void RemoveFrom(std::size_t first);

private:
    IVolumeServices& m_volume;
    IDiagnosticsLog& m_log;
    std::vector<std::wstring> m_paths;
};

// The steps that follow a transfer: `ejected` when the unit accepted the eject, else `refused`
// with Next enabled, so that Next can retry the eject.
struct TransferEndSteps {
    int ejected;
    int refused;
};

// The name a staged write gets once every copy under the staging name has read back whole.
struct StagedRename {
    std::wstring from;  // the staging file or folder
    std::wstring to;    // the name the unit installs from
    // A file whose rename failed is removed (a folder stays for the next run and the cleanup).
    bool removeOnFailure = false;
    // The file flushed after the rename, so that the new name is on the device before the
    // eject: the renamed file itself, or a file inside the renamed folder (flushing a file
    // writes the directory entries of the folders above it). Empty: nothing to flush through.
    std::wstring flushAfterRename;
};

// The tail both transfers share, once their own checks have passed and the unit is written:
// copies the temporary file of each entry from `first` on onto the staging destination of the
// same index (CopyOntoVolume: read back, a damaged copy removed), deleting each temporary file
// as soon as its copy has ended. On the first failed copy the remaining temporary files are
// deleted and notification 16 is posted. When every copy succeeded, the staged object gets its
// name (RenameRetryingRefusals; a failed rename is logged and posts 16), the new name is flushed to the device (a failed flush is logged and
// changes nothing else), the unit is ejected and the dialog shows the page of the step that
// follows. It never stops for the wizard's end: once written, the unit is left in order.
void CopyEntriesThenEject(IWorkerDialog& dialog, wchar_t drive, TemporaryFiles& temporaryFiles,
                          const std::vector<std::wstring>& destinations, std::size_t first, const StagedRename& rename,
                          TransferEndSteps steps);
