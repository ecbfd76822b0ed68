#include "procedures/Cleanup.h"

#include <string>

namespace {

// Whether the object is on the volume: 0 when it is, kNotThere when it is not, else the error
// of an attribute read that could not tell (an unreadable or vanished volume).
constexpr uint32_t kNotThere = ~uint32_t{0};

// The rename errors of a file or folder that another program holds open for a moment.
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorSharingViolation = 32;

std::wstring RootObjectPath(wchar_t drive, const wchar_t* name)
{
    std::wstring path(1, drive);
    path += L":\\";
    path += name;
    return path;
}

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

// Has the shell remove an object it was told is there: 0 once it is gone, else the shell's
// nonzero answer, kRemovalStopped, or the error of the existence test after it.
int ShellRemove(IVolumeServices& volume, WindowHandle owner, const std::wstring& path)
{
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
        return 0;
    }
    return after == 0 ? kRemovalStopped : static_cast<int>(after);
}

// Removes a fixed object from the root of the unit's volume. An object that is not there is
// no failure; a failure is the shell's answer, passed on unchanged, or the error of an
// existence test that could not tell whether the object is there. `removed` tells whether the
// object was there and is gone. With `movedTo`, the object is first given that name (see
// DeleteDataFolder) and removed under it.
int RemoveRootObject(IVolumeServices& volume, WindowHandle owner, const std::wstring& path, bool& removed,
                     IDiagnosticsLog& log, const std::wstring& movedTo = std::wstring())
{
    removed = false;
    const uint32_t before = TestExistence(volume, path);
    if (before == kNotThere) {
        return 0;
    }
    if (before != 0) {
        return static_cast<int>(before);
    }
    std::wstring target = path;
    if (!movedTo.empty()) {
        if (!RenameRetryingRefusals(volume, log, path, movedTo)) {
            const uint32_t error = volume.LastErrorCode();
            log.Write(LogLine(L"rename failed").Text(L"path", path).Text(L"to", movedTo).Number(L"error", error));
            return static_cast<int>(error != 0 ? error : kErrorGenFailure);
        }
        target = movedTo;
    }
    const int result = ShellRemove(volume, owner, target);
    removed = result == 0;
    return result;
}

int DeleteRootObject(IVolumeServices& volume, WindowHandle owner, wchar_t drive, const wchar_t* name,
                     bool staging, IDiagnosticsLog& log, bool* removedAny = nullptr,
                     const wchar_t* movedToName = nullptr)
{
    const std::wstring path = RootObjectPath(drive, name);
    bool removed = false;
    const int result = RemoveRootObject(volume, owner, path, removed, log,
                                        movedToName != nullptr ? RootObjectPath(drive, movedToName) : std::wstring());
    if (result != 0) {
        log.Write(LogLine(L"shell delete failed").Text(L"path", path).Number(L"error", result));
    } else if (removed && staging) {
        // Only a run cut off part way (between a copy and its rename, or during the removal of
        // an old data folder) leaves one: support sees where.
        log.Write(LogLine(L"staging removed").Text(L"path", path));
    }
    if (removed && removedAny != nullptr) {
        *removedAny = true;
    }
    return result;
}

}  // namespace

bool RenameRetryingRefusals(IVolumeServices& volume, IDiagnosticsLog& log, const std::wstring& from,
                            const std::wstring& to)
{
    for (int attempt = 1;; ++attempt) {
        if (volume.RenameObject(from, to)) {
            return true;
        }
        const uint32_t error = volume.LastErrorCode();
        if ((error != kErrorAccessDenied && error != kErrorSharingViolation) || attempt == kRenameTries) {
            return false;
        }
        log.Write(LogLine(L"rename refused").Text(L"path", from).Text(L"to", to).Number(L"error", error).Number(
            L"try", attempt));
        volume.WaitBeforeRetry(kRenameRetryWaitMilliseconds);
    }
}

int DeleteFirmwareFile(IVolumeServices& volume, WindowHandle owner, wchar_t drive, IDiagnosticsLog& log)
{
    const int result = DeleteRootObject(volume, owner, drive, kFirmwareFileName, false, log);
    if (result != 0) {
        return result;
    }
    return DeleteRootObject(volume, owner, drive, kFirmwareStagingName, true, log);
}

int DeleteDataFolder(IVolumeServices& volume, WindowHandle owner, wchar_t drive, IDiagnosticsLog& log)
{
    // A removal name left by a pull goes first: the old folder's rename replaces nothing.
    int result = DeleteRootObject(volume, owner, drive, kDataRemovalFolderName, true, log);
    if (result != 0) {
        return result;
    }
    result = DeleteRootObject(volume, owner, drive, kDataFolderName, false, log, nullptr, kDataRemovalFolderName);
    if (result != 0) {
        return result;
    }
    return DeleteRootObject(volume, owner, drive, kDataStagingFolderName, true, log);
}

int DeleteFirmwareStaging(IVolumeServices& volume, WindowHandle owner, wchar_t drive, bool& removed,
                          IDiagnosticsLog& log)
{
    removed = false;
    return DeleteRootObject(volume, owner, drive, kFirmwareStagingName, true, log, &removed);
}

int DeleteDataStaging(IVolumeServices& volume, WindowHandle owner, wchar_t drive, bool& removed,
                      IDiagnosticsLog& log)
{
    removed = false;
    const int result = DeleteRootObject(volume, owner, drive, kDataStagingFolderName, true, log, &removed);
    if (result != 0) {
        return result;
    }
    return DeleteRootObject(volume, owner, drive, kDataRemovalFolderName, true, log, &removed);
}
