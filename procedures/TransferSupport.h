#pragma once
// What the update procedures share after the gate: the notifications they post, the paths
// they form on the unit's volume and the temporary files they own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WorkerDialog.h"
#include "platform/VolumeServices.h"

// Notification codes posted by the procedures after the gate.
enum ProcedureNotification : unsigned {
    kNotifyUpdateCompleted = 7,
    kNotifyRecordUnreadable = 10,
    kNotifyDriveNotAccessible = 14,
    kNotifyNotEnoughSpace = 15,
    kNotifyFileAccessFailed = 16,
    kNotifyExtractionFailed = 17,
    kNotifyOldFilesNotRemovable = 20,
    kNotifyUpdatedFilesNotRemovable = 21,
};

// "X:": the directory name of the free-space query, with no backslash.
std::wstring DriveDirectoryName(wchar_t drive);
// "X:\name".
std::wstring RootPath(wchar_t drive, const std::wstring& name);

// Destinations of the files named by the package: the firmware "X:\name" in the root, a data
// file "X:\482TN_UP\name". The name is outside input: it must be a plain file name and the
// path must fit the unit's path buffer; otherwise false, and nothing is written under it.
bool FormFirmwarePath(wchar_t drive, const std::wstring& name, std::wstring& path);
bool FormDataFilePath(wchar_t drive, const std::wstring& name, std::wstring& path);

// The opening both transfers share after the gate: the free bytes of the unit's volume ("X:",
// no backslash) and the file count record, which must be readable. On failure it posts
// notification 14 or 10 and returns false.
bool QueryFreeSpaceAndFileCount(IWorkerDialog& dialog, uint64_t& freeBytes, std::wstring& fileCountText);

// Copies a file onto the unit's volume, replacing one of that name. A copy that fails part way
// is removed (best effort): the unit would take a cut-off update file for a whole one.
bool CopyOntoVolume(IVolumeServices& volume, const std::wstring& source, const std::wstring& destination);

// The end of a transfer: ejects the unit and has the dialog show the page of the step that
// follows, `ejectedStep` when the eject was accepted, else `refusedStep` with Next enabled so
// that Next can retry the eject.
void EjectAndShowNextPage(IWorkerDialog& dialog, wchar_t drive, int ejectedStep, int refusedStep);

// The temporary files one procedure run owns, by entry index. Whatever is still held is
// deleted when the run ends, on every path.
class TemporaryFiles {
public:
    explicit TemporaryFiles(IVolumeServices& volume) : m_volume(volume) {}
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
    std::vector<std::wstring> m_paths;
};
