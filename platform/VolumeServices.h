#pragma once
// File and volume services the update procedures use on the unit's volume and on
// temporary files. Method names avoid the Win32 macro names (CopyFile, DeleteFile, ...).
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

using WindowHandle = void*;

// The Windows errors that say an object is not there.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
// ERROR_NOT_ENOUGH_MEMORY: a service that could not get the memory it needs.
constexpr uint32_t kErrorNotEnoughMemory = 8;
// ERROR_GEN_FAILURE: a failure that left no error code behind.
constexpr uint32_t kErrorGenFailure = 31;

struct FileAttributeData {
    bool isDirectory = false;
    uint64_t size = 0;
};

// What reading a copy back from its volume found.
enum class CopyCheck {
    Matches,     // the copy holds the source's bytes, no more and no fewer
    Differs,     // it was read whole and is not the source
    Unreadable,  // the source or the copy could not be opened or read
};

struct CopyVerification {
    CopyCheck check = CopyCheck::Matches;
    // Unreadable: the Windows error code of the open or read that failed; otherwise 0.
    uint32_t windowsError = 0;
    // Differs: the offset of the first byte that differs, or the shorter file's size.
    uint64_t firstDifference = 0;
};

class IVolumeServices {
public:
    virtual ~IVolumeServices() = default;
    // GetDiskFreeSpaceExW: the third result, the total number of free bytes on the volume.
    virtual bool QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes) = 0;
    // GetFileAttributesExW: false when the object does not exist or cannot be read.
    virtual bool ReadAttributes(const std::wstring& path, FileAttributeData& data) = 0;
    // ReadAttributes with the reason of a failure: 0 with `data` filled, else the Windows error
    // of the failed read (kErrorFileNotFound, kErrorPathNotFound, or another one when the
    // volume could not be read). A failure is never taken for "not there" without its code.
    uint32_t ReadAttributesOrError(const std::wstring& path, FileAttributeData& data)
    {
        if (ReadAttributes(path, data)) {
            return 0;
        }
        const uint32_t error = LastErrorCode();
        return error != 0 ? error : kErrorGenFailure;
    }
    // CopyFileW.
    virtual bool CopyFileTo(const std::wstring& source, const std::wstring& destination, bool failIfExists) = 0;
    // Reads `destination` back from its device, past the system's file cache, and compares it
    // with `source`: a flawed cable, hub or flash chip can corrupt a write that was reported
    // done. Needs no write access. Never throws: a read-back that cannot get its buffers is
    // Unreadable with kErrorNotEnoughMemory.
    virtual CopyVerification VerifyCopy(const std::wstring& source, const std::wstring& destination) = 0;
    // DeleteFileW.
    virtual bool RemoveFile(const std::wstring& path) = 0;
    // Cuts an existing file to zero bytes and writes that through to the device (CreateFileW
    // with TRUNCATE_EXISTING, then FlushFileBuffers). For a damaged copy that cannot be removed.
    virtual bool TruncateFile(const std::wstring& path) = 0;
    // CreateDirectoryW with default security.
    virtual bool MakeDirectory(const std::wstring& path) = 0;
    // MoveFileExW with MOVEFILE_WRITE_THROUGH alone: gives a file or folder another name on the
    // same volume, never replacing an object of the new name (that fails). The system promises
    // the write-through only for a move done as a copy and a delete, which this one never is:
    // it does not promise that the new name is on the device when the call returns
    // (FlushToDevice does that).
    virtual bool RenameObject(const std::wstring& from, const std::wstring& to) = 0;
    // Writes what the system still holds of an existing file to the device: CreateFileW with
    // GENERIC_WRITE, sharing read and write, OPEN_EXISTING, then FlushFileBuffers. On a FAT
    // volume that writes the file's data, its directory entry, the entries of the folders
    // above it and the allocation table, so also a new name of the file or of its folder.
    // Changes nothing in the file. False, with the error kept for LastErrorCode, when the file
    // cannot be opened for writing or the flush fails.
    virtual bool FlushToDevice(const std::wstring& path) = 0;
    // SHFileOperationW with FO_DELETE and FOF_NOCONFIRMATION; sourceList holds one path and
    // ends in a double NUL. Returns the shell's result, 0 on success.
    virtual int ShellDelete(WindowHandle owner, const std::wstring& sourceList) = 0;
    // Waits before an operation that was refused for a moment is tried again (see
    // RenameRetryingRefusals). The test volumes answer at once, so that no test sleeps.
    virtual void WaitBeforeRetry(unsigned milliseconds)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    // The system's error code (GetLastError) of the calling thread's last call above that
    // failed, kept until the next failure; the diagnostics log reports it.
    virtual uint32_t LastErrorCode() const = 0;
};
