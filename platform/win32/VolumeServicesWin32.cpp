#include "platform/win32/VolumeServicesWin32.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace {

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    ~FileHandle()
    {
        if (Valid()) {
            CloseHandle(m_handle);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool Valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// The bytes per sector of the volume that holds `path`; 0 when it cannot be told.
DWORD SectorSizeOf(const std::wstring& path)
{
    std::vector<wchar_t> root(path.size() + MAX_PATH);
    if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        return 0;
    }
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD totalClusters = 0;
    if (!GetDiskFreeSpaceW(root.data(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
        return 0;
    }
    return bytesPerSector;
}

// Reads until `size` bytes are in or the file ends. Not for an unbuffered handle: after a short
// read its file pointer is off a sector boundary, and a further read would be refused.
bool ReadUpTo(HANDLE file, uint8_t* buffer, DWORD size, DWORD& got)
{
    got = 0;
    while (got < size) {
        DWORD read = 0;
        if (!ReadFile(file, buffer + got, size - got, &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    return true;
}

CopyVerification Unreadable(uint32_t windowsError = GetLastError())
{
    CopyVerification result;
    result.check = CopyCheck::Unreadable;
    result.windowsError = windowsError;
    return result;
}

CopyVerification Differs(uint64_t offset)
{
    CopyVerification result;
    result.check = CopyCheck::Differs;
    result.firstDifference = offset;
    return result;
}

// Taken at the failure itself: whatever runs on the thread before the caller asks (a removal
// of a cut-off copy, a lock) may change the thread's last error.
thread_local uint32_t t_lastError = 0;

bool Failed()
{
    t_lastError = GetLastError();
    return false;
}

}  // namespace

uint32_t VolumeServicesWin32::LastErrorCode() const
{
    return t_lastError;
}

bool VolumeServicesWin32::QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes)
{
    ULARGE_INTEGER availableToCaller{};
    ULARGE_INTEGER totalBytes{};
    ULARGE_INTEGER freeBytes{};
    if (!GetDiskFreeSpaceExW(directory.c_str(), &availableToCaller, &totalBytes, &freeBytes)) {
        return Failed();
    }
    // The whole free space of the volume, also where a quota gives the user less.
    totalFreeBytes = freeBytes.QuadPart;
    return true;
}

bool VolumeServicesWin32::ReadAttributes(const std::wstring& path, FileAttributeData& data)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
        return Failed();
    }
    data.isDirectory = (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    data.size = (static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    return true;
}

bool VolumeServicesWin32::CopyFileTo(const std::wstring& source, const std::wstring& destination, bool failIfExists)
{
    return CopyFileW(source.c_str(), destination.c_str(), failIfExists ? TRUE : FALSE) != FALSE || Failed();
}

CopyVerification VolumeServicesWin32::VerifyCopy(const std::wstring& source, const std::wstring& destination)
{
    // The caller removes what cannot be verified; an exception would pass that by and leave a
    // written, unverified file where the unit installs from.
    try {
        return ReadBack(source, destination);
    } catch (const std::bad_alloc&) {
        return Unreadable(ERROR_NOT_ENOUGH_MEMORY);
    }
}

CopyVerification VolumeServicesWin32::ReadBack(const std::wstring& source, const std::wstring& destination)
{
    // Unbuffered, the copy comes from the device: the file system first writes out what the
    // cache still holds of it, then reads the sectors. The source, a local temporary file, may
    // come from the cache.
    FileHandle copy(CreateFileW(destination.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!copy.Valid()) {
        return Unreadable();
    }
    FileHandle original(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!original.Valid()) {
        return Unreadable();
    }

    // Unbuffered reads need a buffer address and a length that are multiples of the sector
    // size. 4096 covers the usual 512 and 4096 when the volume does not tell.
    DWORD alignment = 4096;
    const DWORD sectorSize = SectorSizeOf(destination);
    if (sectorSize > alignment && (sectorSize & (sectorSize - 1)) == 0) {
        alignment = sectorSize;
    }
    const DWORD chunk = ((256 * 1024 + alignment - 1) / alignment) * alignment;
    std::vector<uint8_t> copyStorage(chunk + alignment);
    const uintptr_t start = reinterpret_cast<uintptr_t>(copyStorage.data());
    uint8_t* const copyBuffer = copyStorage.data() + ((alignment - start % alignment) % alignment);
    std::vector<uint8_t> sourceBuffer(chunk);

    for (uint64_t offset = 0;; offset += chunk) {
        DWORD fromSource = 0;
        DWORD fromCopy = 0;
        // One read of the copy per round: a read of a disk file comes back short only at the
        // end of the file, and every read starts on a sector boundary.
        if (!ReadUpTo(original.Get(), sourceBuffer.data(), chunk, fromSource) ||
            !ReadFile(copy.Get(), copyBuffer, chunk, &fromCopy, nullptr)) {
            return Unreadable();
        }
        const DWORD common = std::min(fromSource, fromCopy);
        const auto mismatch = std::mismatch(sourceBuffer.data(), sourceBuffer.data() + common, copyBuffer);
        if (mismatch.first != sourceBuffer.data() + common) {
            return Differs(offset + static_cast<uint64_t>(mismatch.first - sourceBuffer.data()));
        }
        if (fromSource != fromCopy) {
            return Differs(offset + common);
        }
        if (fromSource < chunk) {
            return CopyVerification();
        }
    }
}

bool VolumeServicesWin32::RemoveFile(const std::wstring& path)
{
    return DeleteFileW(path.c_str()) != FALSE || Failed();
}

bool VolumeServicesWin32::TruncateFile(const std::wstring& path)
{
    // Shares everything, so a reader that lets others write (an indexer, a virus scanner) does
    // not stop it; the empty file goes to the device before the unit can be unplugged.
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid() || !FlushFileBuffers(file.Get())) {
        return Failed();
    }
    return true;
}

bool VolumeServicesWin32::FlushToDevice(const std::wstring& path)
{
    // Write access is what FlushFileBuffers needs. Sharing read and write lets it open a file
    // that a reader (an indexer, a virus scanner) holds; it changes nothing in the file.
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid() || !FlushFileBuffers(file.Get())) {
        return Failed();
    }
    return true;
}

bool VolumeServicesWin32::MakeDirectory(const std::wstring& path)
{
    return CreateDirectoryW(path.c_str(), nullptr) != FALSE || Failed();
}

bool VolumeServicesWin32::RenameObject(const std::wstring& from, const std::wstring& to)
{
    // No MOVEFILE_REPLACE_EXISTING: an object of the new name stays, and the rename fails. No
    // MOVEFILE_COPY_ALLOWED: a rename never becomes a copy that a removal could cut off.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE || Failed();
}

int VolumeServicesWin32::ShellDelete(WindowHandle owner, const std::wstring& sourceList)
{
    // pFrom must end in a double NUL; the copy guarantees it whatever the caller passed.
    std::vector<wchar_t> from(sourceList.begin(), sourceList.end());
    from.push_back(L'\0');
    from.push_back(L'\0');

    SHFILEOPSTRUCTW operation{};
    operation.hwnd = static_cast<HWND>(owner);
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.data();
    operation.pTo = nullptr;
    operation.fFlags = FOF_NOCONFIRMATION;
    const int result = SHFileOperationW(&operation);
    // A cancelled or stopped operation may still answer 0; the flag tells.
    if (result == 0 && operation.fAnyOperationsAborted) {
        return ERROR_CANCELLED;
    }
    return result;
}
