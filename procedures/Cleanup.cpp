#include "procedures/Cleanup.h"

#include <string>

namespace {

// Removes a fixed object from the root of the unit's volume. An object that is not there is
// no failure; a failure is the shell's answer, passed on unchanged.
int RemoveRootObject(IVolumeServices& volume, WindowHandle owner, const std::wstring& path)
{
    FileAttributeData attributes;
    if (!volume.ReadAttributes(path, attributes)) {
        return 0;
    }

    // The shell takes a list of names ended by an empty one: one path, then a double NUL.
    std::wstring sourceList = path;
    sourceList.push_back(L'\0');
    sourceList.push_back(L'\0');
    const int result = volume.ShellDelete(owner, sourceList);
    // The shell answers 0 also when the user cancelled its progress window or the system stopped
    // the removal part way; "removed" must not be reported while the object is still there.
    if (result == 0 && volume.ReadAttributes(path, attributes)) {
        return kRemovalStopped;
    }
    return result;
}

int DeleteRootObject(IVolumeServices& volume, WindowHandle owner, wchar_t drive, const wchar_t* name,
                     IDiagnosticsLog& log)
{
    std::wstring path(1, drive);
    path += L":\\";
    path += name;
    const int result = RemoveRootObject(volume, owner, path);
    if (result != 0) {
        log.Write(LogLine(L"shell delete failed").Text(L"path", path).Number(L"error", result));
    }
    return result;
}

}  // namespace

int DeleteFirmwareFile(IVolumeServices& volume, WindowHandle owner, wchar_t drive, IDiagnosticsLog& log)
{
    return DeleteRootObject(volume, owner, drive, kFirmwareFileName, log);
}

int DeleteDataFolder(IVolumeServices& volume, WindowHandle owner, wchar_t drive, IDiagnosticsLog& log)
{
    return DeleteRootObject(volume, owner, drive, kDataFolderName, log);
}
