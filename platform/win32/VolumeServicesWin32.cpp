#include "platform/win32/VolumeServicesWin32.h"

#include <windows.h>
#include <shellapi.h>

#include <vector>

bool VolumeServicesWin32::QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes)
{
    ULARGE_INTEGER availableToCaller{};
    ULARGE_INTEGER totalBytes{};
    ULARGE_INTEGER freeBytes{};
    if (!GetDiskFreeSpaceExW(directory.c_str(), &availableToCaller, &totalBytes, &freeBytes)) {
        return false;
    }
    // The whole free space of the volume, also where a quota gives the user less.
    totalFreeBytes = freeBytes.QuadPart;
    return true;
}

bool VolumeServicesWin32::ReadAttributes(const std::wstring& path, FileAttributeData& data)
{
    return ReadAttributesOrError(path, data) == 0;
}

uint32_t VolumeServicesWin32::ReadAttributesOrError(const std::wstring& path, FileAttributeData& data)
{
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
        const DWORD error = GetLastError();
        // A failure that left no error behind is still a failure, not "not there".
        return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    }
    data.isDirectory = (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    data.size = (static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    return 0;
}

bool VolumeServicesWin32::CopyFileTo(const std::wstring& source, const std::wstring& destination, bool failIfExists)
{
    return CopyFileW(source.c_str(), destination.c_str(), failIfExists ? TRUE : FALSE) != FALSE;
}

bool VolumeServicesWin32::RemoveFile(const std::wstring& path)
{
    return DeleteFileW(path.c_str()) != FALSE;
}

bool VolumeServicesWin32::MakeDirectory(const std::wstring& path)
{
    return CreateDirectoryW(path.c_str(), nullptr) != FALSE;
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
