#include "demo/EmulatedVolume.h"

namespace {

// ERROR_NOT_READY: what Windows answers for a volume it cannot read.
constexpr uint32_t kErrorNotReady = 21;

// The code of this thread's last failure here: a switch's own, or the real service's, taken
// before the volume lock is released.
thread_local uint32_t t_lastError = 0;

bool FailedWith(uint32_t code)
{
    t_lastError = code;
    return false;
}

}  // namespace

uint32_t EmulatedVolumeServices::LastErrorCode() const
{
    return t_lastError;
}

std::wstring EmulatedVolumeServices::Map(const std::wstring& path) const
{
    std::wstring mapped;
    bool ours = false;
    return unit_.MapVolumePath(path, mapped, ours) || ours ? mapped : path;
}

VolumeFaults EmulatedVolumeServices::FaultsOf(const std::wstring& path) const
{
    if (path.size() < 2 || path[1] != L':') {
        return {};
    }
    return unit_.FaultsOfDrive(path[0]);
}

bool EmulatedVolumeServices::QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes)
{
    const auto turn = unit_.LockVolumeFiles();
    const VolumeFaults faults = FaultsOf(directory);
    if (faults.unreadable) {
        return FailedWith(kErrorNotReady);
    }
    if (!real_.QueryTotalFreeBytes(Map(directory), totalFreeBytes)) {
        return FailedWith(real_.LastErrorCode());
    }
    // A full volume, so that any update file is too large.
    if (faults.full) {
        totalFreeBytes = 0;
    }
    return true;
}

bool EmulatedVolumeServices::ReadAttributes(const std::wstring& path, FileAttributeData& data)
{
    const auto turn = unit_.LockVolumeFiles();
    return real_.ReadAttributes(Map(path), data) || FailedWith(real_.LastErrorCode());
}

// A write-protected volume refuses every write and keeps what it holds; reading from it, also
// copying a file off it, still works.

bool EmulatedVolumeServices::CopyFileTo(const std::wstring& source, const std::wstring& destination, bool failIfExists)
{
    const auto turn = unit_.LockVolumeFiles();
    if (FaultsOf(destination).writeProtected) {
        return FailedWith(static_cast<uint32_t>(kShellWriteProtected));
    }
    if (!real_.CopyFileTo(Map(source), Map(destination), failIfExists)) {
        return FailedWith(real_.LastErrorCode());
    }
    unit_.NoteVolumeCall(EmulatedUnit::VolumeCall::Written, destination);
    return true;
}

CopyVerification EmulatedVolumeServices::VerifyCopy(const std::wstring& source, const std::wstring& destination)
{
    const auto turn = unit_.LockVolumeFiles();
    // Reading back is no write: a write-protected volume answers it; an unreadable one does not.
    if (FaultsOf(destination).unreadable) {
        CopyVerification result;
        result.check = CopyCheck::Unreadable;
        result.windowsError = kVolumeNotReady;
        return result;
    }
    return real_.VerifyCopy(Map(source), Map(destination));
}

bool EmulatedVolumeServices::RemoveFile(const std::wstring& path)
{
    const auto turn = unit_.LockVolumeFiles();
    if (FaultsOf(path).writeProtected) {
        return FailedWith(static_cast<uint32_t>(kShellWriteProtected));
    }
    if (!real_.RemoveFile(Map(path))) {
        return FailedWith(real_.LastErrorCode());
    }
    unit_.NoteVolumeCall(EmulatedUnit::VolumeCall::Removed, path);
    return true;
}

bool EmulatedVolumeServices::TruncateFile(const std::wstring& path)
{
    const auto turn = unit_.LockVolumeFiles();
    if (FaultsOf(path).writeProtected) {
        return FailedWith(static_cast<uint32_t>(kShellWriteProtected));
    }
    if (!real_.TruncateFile(Map(path))) {
        return FailedWith(real_.LastErrorCode());
    }
    unit_.NoteVolumeCall(EmulatedUnit::VolumeCall::Truncated, path);
    return true;
}

bool EmulatedVolumeServices::MakeDirectory(const std::wstring& path)
{
    const auto turn = unit_.LockVolumeFiles();
    if (FaultsOf(path).writeProtected) {
        return FailedWith(static_cast<uint32_t>(kShellWriteProtected));
    }
    if (!real_.MakeDirectory(Map(path))) {
        return FailedWith(real_.LastErrorCode());
    }
    unit_.NoteVolumeCall(EmulatedUnit::VolumeCall::FolderMade, path);
    return true;
}

bool EmulatedVolumeServices::RenameObject(const std::wstring& from, const std::wstring& to)
{
    const auto turn = unit_.LockVolumeFiles();
    if (FaultsOf(from).writeProtected || FaultsOf(to).writeProtected) {
        return FailedWith(static_cast<uint32_t>(kShellWriteProtected));
    }
    if (!real_.RenameObject(Map(from), Map(to))) {
        return FailedWith(real_.LastErrorCode());
    }
    unit_.NoteVolumeCall(EmulatedUnit::VolumeCall::Renamed, from, to);
    return true;
}

bool EmulatedVolumeServices::FlushToDevice(const std::wstring& path)
{
    const auto turn = unit_.LockVolumeFiles();
    // The flush opens the file for writing, which a write-protected volume refuses.
    if (FaultsOf(path).writeProtected) {
        return FailedWith(static_cast<uint32_t>(kShellWriteProtected));
    }
    if (!real_.FlushToDevice(Map(path))) {
        return FailedWith(real_.LastErrorCode());
    }
    unit_.NoteVolumeCall(EmulatedUnit::VolumeCall::Flushed, path);
    return true;
}

int EmulatedVolumeServices::ShellDelete(WindowHandle owner, const std::wstring& sourceList)
{
    const auto turn = unit_.LockVolumeFiles();
    // The list holds one path and its closing NULs; its drive is the first path's.
    if (FaultsOf(sourceList).writeProtected) {
        return kShellWriteProtected;
    }
    // The NULs stay behind the mapped path.
    const int result = real_.ShellDelete(owner, Map(sourceList));
    if (result == 0) {
        unit_.NoteVolumeCall(EmulatedUnit::VolumeCall::Removed, sourceList.substr(0, sourceList.find(L'\0')));
    }
    return result;
}
