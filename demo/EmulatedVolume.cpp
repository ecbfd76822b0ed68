#include "demo/EmulatedVolume.h"

std::wstring EmulatedVolumeServices::Map(const std::wstring& path) const
{
    std::wstring mapped;
    bool ours = false;
    return unit_.MapVolumePath(path, mapped, ours) || ours ? mapped : path;
}

bool EmulatedVolumeServices::QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes)
{
    if (!real_.QueryTotalFreeBytes(Map(directory), totalFreeBytes)) {
        return false;
    }
    // The switch of the unit's window: a full volume, so that any update file is too large.
    if (directory.size() >= 2 && directory[1] == L':' && unit_.ReportsLowFreeSpace(directory[0])) {
        totalFreeBytes = 0;
    }
    return true;
}

bool EmulatedVolumeServices::ReadAttributes(const std::wstring& path, FileAttributeData& data)
{
    return real_.ReadAttributes(Map(path), data);
}

bool EmulatedVolumeServices::CopyFileTo(const std::wstring& source, const std::wstring& destination, bool failIfExists)
{
    return real_.CopyFileTo(Map(source), Map(destination), failIfExists);
}

bool EmulatedVolumeServices::RemoveFile(const std::wstring& path)
{
    return real_.RemoveFile(Map(path));
}

bool EmulatedVolumeServices::MakeDirectory(const std::wstring& path)
{
    return real_.MakeDirectory(Map(path));
}

int EmulatedVolumeServices::ShellDelete(WindowHandle owner, const std::wstring& sourceList)
{
    // The list holds one path and its closing NULs; the NULs stay behind the mapped path.
    return real_.ShellDelete(owner, Map(sourceList));
}
