#include "procedures/Cleanup.h"

#include <string>

namespace {

// Whether the object is on the volume: 0 when it is, kNotThere when it is not, else the error
// of an attribute read that could not tell (an unreadable or vanished volume).
constexpr uint32_t kNotThere = ~uint32_t{0};

// "X:\" of a path "X:\...".
std::wstring VolumeRoot(const std::wstring& path)
{
    return path.substr(0, 3);
}

uint32_t TestExistence(IVolumeServices& volume, const std::wstring& path)
{
    FileAttributeData attributes;
    const uint32_t error = volume.ReadAttributesOrError(path, attributes);
    // The objects lie in the root: "path not found" for one of them means the root itself is
    // not there (the drive letter has gone), never that the object is missing.
    if (error != kErrorFileNotFound) {
        return error;
    }
    // A drive that has gone (a loose cable, the unit re-enumerating) may answer "file not
    // found" too. Only a root that still reads tells that the object itself is missing;
    // otherwise the root's error goes to the caller, which reports the files as not removable
    // instead of removed.
    FileAttributeData rootAttributes;
    const uint32_t rootError = volume.ReadAttributesOrError(VolumeRoot(path), rootAttributes);
    return rootError == 0 ? kNotThere : rootError;
}

// Removes a fixed object from the root of the unit's volume. An object that is not there is
// no failure; a failure is the shell's answer, passed on unchanged, or the error of an
// existence test that could not tell whether the object is there. `removed` tells whether the
// object was there and is gone.
int RemoveRootObject(IVolumeServices& volume, WindowHandle owner, const std::wstring& path, bool& removed)
{
    removed = false;
    const uint32_t before = TestExistence(volume, path);
    if (before == kNotThere) {
        return 0;
    }
    if (before != 0) {
        return static_cast<int>(before);
    }

    // The shell takes a list of names ended by an empty one: one path, then a double NUL.
    std::wstring sourceList = path;
    sourceList.push_back(L'\0');
    sourceList.push_back(L'\0');
    const int result = volume.ShellDelete(owner, sourceList);
    // The shell answers 0 also when the user cancelled its progress window or the system stopped
    // the removal part way; "removed" must not be reported while the object is still there.
    if (result != 0) {
        return result;
    }
    const uint32_t after = TestExistence(volume, path);
    if (after == kNotThere) {
        removed = true;
        return 0;
    }
    return after == 0 ? kRemovalStopped : static_cast<int>(after);
}

int DeleteRootObject(IVolumeServices& volume, WindowHandle owner, wchar_t drive, const wchar_t* name,
                     bool staging, IDiagnosticsLog& log)
{
    std::wstring path(1, drive);
    path += L":\\";
    path += name;
    bool removed = false;
    const int result = RemoveRootObject(volume, owner, path, removed);
    if (result != 0) {
        log.Write(LogLine(L"shell delete failed").Text(L"path", path).Number(L"error", result));
    } else if (removed && staging) {
        // Only a run cut off between its copy and the rename leaves one: support sees where.
        log.Write(LogLine(L"staging removed").Text(L"path", path));
    }
    return result;
}

// The object, then its staging name.
int DeleteWithStaging(IVolumeServices& volume, WindowHandle owner, wchar_t drive, const wchar_t* name,
                      const wchar_t* stagingName, IDiagnosticsLog& log)
{
    const int result = DeleteRootObject(volume, owner, drive, name, false, log);
    if (result != 0) {
        return result;
    }
    return DeleteRootObject(volume, owner, drive, stagingName, true, log);
}

}  // namespace

int DeleteFirmwareFile(IVolumeServices& volume, WindowHandle owner, wchar_t drive, IDiagnosticsLog& log)
{
    return DeleteWithStaging(volume, owner, drive, kFirmwareFileName, kFirmwareStagingName, log);
}

int DeleteDataFolder(IVolumeServices& volume, WindowHandle owner, wchar_t drive, IDiagnosticsLog& log)
{
    return DeleteWithStaging(volume, owner, drive, kDataFolderName, kDataStagingFolderName, log);
}
