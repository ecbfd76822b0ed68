/*
 * Converts between the folders of a FakeVolume and flat lists of objects whose paths are relative
 * to the folder asked for. ListTree walks the folder through AddTree and sorts the result;
 * ReplaceTree empties a folder and rebuilds it from such a list, relying on folders coming before
 * what they hold. Failures come back as false, and ReplaceTree undoes nothing, so a failed call
 * can leave the folder partly rebuilt.
 */
#include "fakes/VolumeUnitStorage.h"

#include <algorithm>
#include <exception>

namespace {

// "X:\A" and "B" make "X:\A\B"; a folder given with its final backslash ("X:\") takes none more.
std::wstring Inside(const std::wstring& folder, const std::wstring& name)
{
    if (!folder.empty() && folder.back() == L'\\') {
        return folder + name;
    }
    return folder + L"\\" + name;
}

std::wstring FolderOf(const std::wstring& path)
{
    const std::wstring::size_type last = path.rfind(L'\\');
    // The separator is dropped: "X:\A" gives "X:", and a path without a backslash gives an empty
    // string.
    return last == std::wstring::npos ? std::wstring() : path.substr(0, last);
}

}  // namespace

bool VolumeUnitStorage::ReadWholeFile(const std::wstring& path, std::string& bytes)
{
    if (!m_volume.Exists(path) || m_volume.IsFolder(path)) {
        return false;
    }
    bytes = m_volume.Contents(path);
    return true;
}

bool VolumeUnitStorage::ListFiles(const std::wstring& path, std::vector<std::wstring>& names)
{
    std::vector<FakeVolume::FolderEntry> entries;
    if (!m_volume.ListFolder(path, entries)) {
        return false;
    }
    // Cleared only once the listing has succeeded, so a failed call leaves the caller's names
    // alone.
    names.clear();
    for (const FakeVolume::FolderEntry& entry : entries) {
        if (!entry.folder) {
            names.push_back(entry.name);
        }
    }
    return true;
}

// Appends without clearing, since every level of the recursion adds to the same list. `path`
// locates the folder on the volume while `prefix` builds the relative name: from "X:" with an
// empty prefix, folder "A" is added as "A", then its file "B" is read at "X:\A\B" and added as
// "A\B".
bool VolumeUnitStorage::AddTree(const std::wstring& path, const std::wstring& prefix,
                                std::vector<WriteBackModel::Object>& objects)
{
    std::vector<FakeVolume::FolderEntry> entries;
    if (!m_volume.ListFolder(path, entries)) {
        return false;
    }
    for (const FakeVolume::FolderEntry& entry : entries) {
        WriteBackModel::Object object;
        object.path = prefix + entry.name;
        object.folder = entry.folder;
        const std::wstring place = Inside(path, entry.name);
        if (!object.folder) {
            object.bytes = m_volume.Contents(place);
        }
        objects.push_back(std::move(object));
        // The object has been moved into the list by now, so the entry is what gets consulted
        // here.
        if (entry.folder && !AddTree(place, prefix + entry.name + L"\\", objects)) {
            return false;
        }
    }
    return true;
}

bool VolumeUnitStorage::ListTree(const std::wstring& path, std::vector<WriteBackModel::Object>& objects)
{
    if (!m_volume.IsFolder(path)) {
        return false;
    }
    objects.clear();
    if (!AddTree(path, std::wstring(), objects)) {
        return false;
    }
    // A folder's path is a prefix of the paths inside it and so sorts ahead of them, "A" before
    // "A\B", which is the order ReplaceTree needs.
    std::sort(objects.begin(), objects.end(),
              [](const WriteBackModel::Object& a, const WriteBackModel::Object& b) { return a.path < b.path; });
    return true;
}

bool VolumeUnitStorage::ReplaceTree(const std::wstring& path, const std::vector<WriteBackModel::Object>& objects)
{
    std::vector<FakeVolume::FolderEntry> children;
    if (!m_volume.ListFolder(path, children)) {
        return false;
    }
    // The folder itself stays; only its children go. They were listed into a separate vector
    // beforehand, so erasing does not disturb the loop.
    for (const FakeVolume::FolderEntry& child : children) {
        if (!m_volume.Erase(Inside(path, child.name))) {
            return false;
        }
    }
    for (const WriteBackModel::Object& object : objects) {
        const std::wstring place = Inside(path, object.path);
        // Each goes into a folder that is there: the objects come with folders first.
        if (!m_volume.IsFolder(FolderOf(place))) {
            return false;
        }
        if (object.folder) {
            // A folder already there is accepted, so a repeated folder entry does no harm, but a
            // file under that name fails the call.
            if (m_volume.IsFolder(place)) {
                continue;
            }
            if (m_volume.Exists(place)) {
                return false;
            }
            m_volume.PutFolder(place);
        } else {
            if (m_volume.IsFolder(place)) {
                return false;
            }
            try {
                m_volume.PutFile(place, object.bytes);
            } catch (const std::exception&) {
                // An exception from the volume becomes the false this interface reports; objects
                // put before it remain.
                return false;
            }
        }
    }
    return true;
}
