/*
 * Models a volume as two pictures and the changes between them: live_ holds the names the PC sees,
 * device_ what has arrived, and pending_ the changes noted but not yet applied, oldest first. The
 * recording methods update live_ and append to pending_; Flushed, CallEnded and Ejected then move
 * some or all of it into device_ through Commit. AfterPull replays a chosen subset on a copy of
 * device_, and Pulled makes that outcome the new start. Changes are applied in the order they were
 * noted, because later ones build on the names that earlier ones made.
 */
#include "demo/WriteBackModel.h"

#include <iterator>
#include <set>
#include <utility>

namespace {

// The folder that holds `path`: "" for an object in the root.
std::wstring Parent(const std::wstring& path)
{
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// True only for names strictly below the folder. The backslash check keeps "AB\\C" from counting
// as under "A", and the size check keeps the index in range.
bool Under(const std::wstring& path, const std::wstring& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == L'\\';
}

// Adds the name and each folder above it: "A\\B\\C.DAT" adds itself, "A\\B" and "A". The root has
// no name and is not added.
void AddWithFolders(std::set<std::wstring>& names, std::wstring path)
{
    while (!path.empty()) {
        names.insert(path);
        path = Parent(path);
    }
}

// Tells the changes to names, which must keep their order among themselves, from Chain and Data,
// which are tied to a file by its id alone.
bool IsEntryKind(const WriteBackModel::Change& change)
{
    return change.kind == WriteBackModel::Change::Entry || change.kind == WriteBackModel::Change::Removal ||
           change.kind == WriteBackModel::Change::Rename;
}

bool Touches(const WriteBackModel::Change& change, const std::set<std::wstring>& names)
{
    return names.count(change.path) != 0 || (change.kind == WriteBackModel::Change::Rename && names.count(change.to) != 0);
}

// Fills the data area of a file the unit cannot read whole (R10).
constexpr char kFreshCluster = static_cast<char>(0xF6);

}  // namespace

const char* RemovalPolicyName(RemovalPolicy policy)
{
    return policy == RemovalPolicy::QuickRemoval ? "quick-removal" : "better-performance";
}

// Starts over with nothing pending. nextId_ runs on, so an id is not used twice in the life of the
// model.
void WriteBackModel::Reset(const std::vector<Object>& objects)
{
    device_ = Device();
    pending_.clear();
    for (const Object& object : objects) {
        // Adds the folders that a path implies, walking upwards. A folder also listed as an object
        // of its own simply replaces the entry made here.
        for (std::wstring folder = Parent(object.path); !folder.empty(); folder = Parent(folder)) {
            if (device_.entries.count(folder) == 0) {
                device_.entries[folder] = Entry{true, nextId_++, 0};
            }
        }
        Entry entry{object.folder, nextId_++, object.folder ? 0 : object.bytes.size()};
        device_.entries[object.path] = entry;
        if (!object.folder) {
            device_.contents[entry.id] = Contents{true, true, object.bytes};
        }
    }
    live_ = device_.entries;
}

void WriteBackModel::Note(Change change)
{
    pending_.push_back(std::move(change));
}

// Gives 0 for a name the PC does not see; real ids start at 1.
uint64_t WriteBackModel::LiveId(const std::wstring& path) const
{
    const auto found = live_.find(path);
    return found == live_.end() ? 0 : found->second.id;
}

// Notes the file's three parts as separate changes under a new id, so a pull can keep any of them.
// For a file of 5 bytes, Entry alone gives a torn file of size 5, while Chain and Data without
// Entry give no object at all.
void WriteBackModel::Written(const std::wstring& path, const std::string& bytes)
{
    const Entry entry{false, nextId_++, bytes.size()};
    live_[path] = entry;
    Change change;
    change.kind = Change::Entry;
    change.path = path;
    change.id = entry.id;
    change.size = entry.size;
    Note(change);
    change.kind = Change::Chain;
    Note(change);
    change.kind = Change::Data;
    change.bytes = bytes;
    Note(std::move(change));
}

void WriteBackModel::WrittenUnclosed(const std::wstring& path, const std::string& bytes)
{
    // Nothing of a file never closed is on the device for certain, under either policy.
    Written(path, bytes);
}

void WriteBackModel::FolderMade(const std::wstring& path)
{
    const Entry entry{true, nextId_++, 0};
    live_[path] = entry;
    Change change;
    change.kind = Change::Entry;
    change.path = path;
    change.id = entry.id;
    change.folder = true;
    Note(std::move(change));
}

void WriteBackModel::Removed(const std::wstring& path)
{
    // What the folder holds goes first, the deepest names before their folders.
    std::vector<std::wstring> names;
    // A folder's name sorts before the names below it, so walking the map backwards meets the
    // contents first.
    for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
        if (it->first == path || Under(it->first, path)) {
            names.push_back(it->first);
        }
    }
    for (const std::wstring& name : names) {
        live_.erase(name);
        Change change;
        change.kind = Change::Removal;
        change.path = name;
        Note(std::move(change));
    }
}

void WriteBackModel::Renamed(const std::wstring& from, const std::wstring& to)
{
    std::map<std::wstring, Entry> moved;
    for (auto it = live_.begin(); it != live_.end();) {
        if (it->first == from || Under(it->first, from)) {
            // Swaps only the front of the name: renaming "A" to "B" turns "A\\X.DAT" into
            // "B\\X.DAT". The new names wait in a map of their own so that this loop does not meet
            // them again. Ids stay the same, so pending chains and data still belong to the file.
            moved[to + it->first.substr(from.size())] = it->second;
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
    live_.insert(moved.begin(), moved.end());
    Change change;
    change.kind = Change::Rename;
    change.path = from;
    change.to = to;
    Note(std::move(change));
}

void WriteBackModel::Truncated(const std::wstring& path)
{
    const auto found = live_.find(path);
    if (found == live_.end()) {
        return;
    }
    // The file keeps its id, so the empty data noted below replaces its old bytes. The noted
    // entry's size is the default 0.
    found->second.size = 0;
    Change change;
    change.kind = Change::Entry;
    change.path = path;
    change.id = found->second.id;
    Note(change);
    change.kind = Change::Data;
    Note(change);
    change.kind = Change::Chain;
    Note(std::move(change));
    Flushed(path);
}

// Picks the file's chain and data by id and the changes to names by path, then lets Close add what
// those depend on. Take a file written as A and renamed to B: flushing B marks Chain, Data and the
// Rename, and Close adds the Entry for A, without which the Rename would find nothing to rename.
void WriteBackModel::Flushed(const std::wstring& path)
{
    const uint64_t id = LiveId(path);
    std::vector<bool> marked(pending_.size(), false);
    for (size_t i = 0; i < pending_.size(); ++i) {
        const Change& change = pending_[i];
        if ((change.kind == Change::Chain || change.kind == Change::Data) && change.id == id && id != 0) {
            marked[i] = true;
        }
    }
    // The file's entry and those of its folders: every pending change of those names (R5).
    std::set<std::wstring> names;
    AddWithFolders(names, path);
    for (size_t i = pending_.size(); i-- > 0;) {
        if (IsEntryKind(pending_[i]) && Touches(pending_[i], names)) {
            marked[i] = true;
        }
    }
    Close(marked);
    Commit(marked);
}

void WriteBackModel::CallEnded()
{
    if (policy_ == RemovalPolicy::QuickRemoval) {
        // With every flag set there is no earlier change left out, so Close is not needed.
        Commit(std::vector<bool>(pending_.size(), true));
    }
}

void WriteBackModel::Ejected()
{
    Commit(std::vector<bool>(pending_.size(), true));
}

// Extends `marked` in one backward pass; `names` gathers the names, with their folders, of the
// changes kept so far. With Entry A, Chain, Data and Rename A to B pending, keeping only the
// Rename also keeps the Entry. Chain and Data stay out, so B then reads as torn.
void WriteBackModel::Close(std::vector<bool>& marked) const
{
    // R8: newest first, so that what a kept change needs is met after it and kept in turn.
    std::set<std::wstring> names;
    for (size_t i = pending_.size(); i-- > 0;) {
        const Change& change = pending_[i];
        if (!IsEntryKind(change)) {
            continue;
        }
        if (!marked[i] && Touches(change, names)) {
            marked[i] = true;
        }
        if (marked[i]) {
            AddWithFolders(names, change.path);
            if (change.kind == Change::Rename) {
                AddWithFolders(names, change.to);
            }
        }
    }
}

// Applies the marked changes oldest first and leaves the others pending in their old order. A
// change without a flag counts as not marked.
void WriteBackModel::Commit(const std::vector<bool>& marked)
{
    std::vector<Change> left;
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (i < marked.size() && marked[i]) {
            Apply(device_, pending_[i]);
        } else {
            left.push_back(std::move(pending_[i]));
        }
    }
    pending_ = std::move(left);
}

// Replays one change on a device. An entry or rename that does not fit what the device holds is
// dropped silently, as a pull may have lost what it rested on.
void WriteBackModel::Apply(Device& device, const Change& change)
{
    switch (change.kind) {
    case Change::Entry: {
        const std::wstring parent = Parent(change.path);
        if (!parent.empty()) {
            const auto found = device.entries.find(parent);
            if (found == device.entries.end() || !found->second.folder) {
                return;  // an entry in a folder the device does not hold is reached by no name
            }
        }
        device.entries[change.path] = Entry{change.folder, change.id, change.size};
        return;
    }
    // Chain and data may arrive before any entry, or without one. They are stored under the id and
    // stay unseen until an entry names it.
    case Change::Chain: device.contents[change.id].chain = true; return;
    case Change::Data:
        device.contents[change.id].data = true;
        device.contents[change.id].bytes = change.bytes;
        return;
    case Change::Removal:
        // A folder's removal can be kept without the removals noted for its contents, so the names
        // below it go too. The contents stay stored under ids that no entry names any more.
        for (auto it = device.entries.begin(); it != device.entries.end();) {
            it = (it->first == change.path || Under(it->first, change.path)) ? device.entries.erase(it) : std::next(it);
        }
        return;
    case Change::Rename: {
        const std::wstring parent = Parent(change.to);
        // The rename takes effect only if the old name is there, the new one is free and the new
        // one's folder exists.
        if (device.entries.count(change.path) == 0 || device.entries.count(change.to) != 0 ||
            (!parent.empty() && device.entries.count(parent) == 0)) {
            return;
        }
        std::map<std::wstring, Entry> moved;
        for (auto it = device.entries.begin(); it != device.entries.end();) {
            if (it->first == change.path || Under(it->first, change.path)) {
                moved[change.to + it->first.substr(change.path.size())] = it->second;
                it = device.entries.erase(it);
            } else {
                ++it;
            }
        }
        device.entries.insert(moved.begin(), moved.end());
        return;
    }
    }
}

// Lists the objects in path order, the order of the map, so two results can be compared element by
// element.
std::vector<WriteBackModel::Object> WriteBackModel::Objects(const Device& device)
{
    std::vector<Object> objects;
    for (const auto& named : device.entries) {
        Object object;
        object.path = named.first;
        object.folder = named.second.folder;
        if (!object.folder && named.second.size != 0) {
            const auto found = device.contents.find(named.second.id);
            // Whole means that both parts have arrived and the byte count equals the entry's size.
            // An entry of size 5 with its chain but no data reads as five fill bytes and is torn.
            const bool whole = found != device.contents.end() && found->second.chain && found->second.data &&
                               found->second.bytes.size() == named.second.size;
            object.torn = !whole;
            object.bytes = whole ? found->second.bytes : std::string(named.second.size, kFreshCluster);
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

// Works on a copy, so different subsets can be tried without changing the model. Flags beyond the
// pending changes are ignored.
std::vector<WriteBackModel::Object> WriteBackModel::AfterPull(const std::vector<bool>& kept) const
{
    std::vector<bool> marked(pending_.size(), false);
    for (size_t i = 0; i < marked.size() && i < kept.size(); ++i) {
        marked[i] = kept[i];
    }
    Close(marked);
    Device device = device_;
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (marked[i]) {
            Apply(device, pending_[i]);
        }
    }
    return Objects(device);
}

void WriteBackModel::Pulled(const std::vector<bool>& kept)
{
    // What the unit reads from now on is what the device holds, torn files included.
    Reset(AfterPull(kept));
}
