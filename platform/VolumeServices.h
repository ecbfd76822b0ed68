#pragma once
// File and volume services the update procedures use on the unit's volume and on
// temporary files. Method names avoid the Win32 macro names (CopyFile, DeleteFile, ...).
#include <cstdint>
#include <string>

using WindowHandle = void*;

// The Windows errors that say an object is not there.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;

struct FileAttributeData {
    bool isDirectory = false;
    uint64_t size = 0;
};

class IVolumeServices {
public:
    virtual ~IVolumeServices() = default;
    // GetDiskFreeSpaceExW: the third result, the total number of free bytes on the volume.
    virtual bool QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes) = 0;
    // GetFileAttributesExW: false when the object does not exist or cannot be read.
    virtual bool ReadAttributes(const std::wstring& path, FileAttributeData& data) = 0;
    // GetFileAttributesExW with the reason of a failure: 0 with `data` filled, else the Windows
    // error of the failed read (kErrorFileNotFound, kErrorPathNotFound, or another one when the
    // volume could not be read). Services that cannot tell the reason answer kErrorFileNotFound.
    virtual uint32_t ReadAttributesOrError(const std::wstring& path, FileAttributeData& data)
    {
        return ReadAttributes(path, data) ? 0 : kErrorFileNotFound;
    }
    // CopyFileW.
    virtual bool CopyFileTo(const std::wstring& source, const std::wstring& destination, bool failIfExists) = 0;
    // DeleteFileW.
    virtual bool RemoveFile(const std::wstring& path) = 0;
    // CreateDirectoryW with default security.
    virtual bool MakeDirectory(const std::wstring& path) = 0;
    // SHFileOperationW with FO_DELETE and FOF_NOCONFIRMATION; sourceList holds one path and
    // ends in a double NUL. Returns the shell's result, 0 on success.
    virtual int ShellDelete(WindowHandle owner, const std::wstring& sourceList) = 0;
};
