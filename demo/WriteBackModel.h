#pragma once
// What a removable FAT volume keeps when its cable is pulled, under the two removal policies
// Windows offers for it. The emulated unit keeps one of these beside the folder that holds its
// volume: the folder is what the PC sees (the system's cache included), the model knows what
// of it has reached the device. At a pull, the folder is cut back to what the device holds.
//
// The rules, each with where it comes from. "Documented" means Microsoft's documentation of
// Windows says so; "inference" means it follows from how a FAT volume is laid out and cached,
// and a real unit may correct it.
//
//  R1  Two policies. "Quick removal" turns the system's write caching off for the device;
//      "Better performance" turns it on, and then the device is to be removed only through
//      "Safely Remove Hardware". Quick removal is the default for external media from
//      Windows 10 1809 on; Better performance was the default before (7 SP1, 8.1, 10 up to
//      1803). (Documented: "Change in default removal policy for external storage media in
//      Windows 10, version 1809"; the device's Policies tab.)
//  R2  A file is three parts on the device: its directory entry (name and size), its cluster
//      chain in the allocation table, and its data clusters. A folder is its entry (its own
//      cluster is written with it). Each part reaches the device on its own. (Inference: the
//      FAT layout; the cache writes back sectors, and the three lie in different sectors.)
//  R3  Quick removal: what a call did is on the device when the call returns, so a pull
//      loses at most the part of the call that was under way; a file never closed (a copy
//      cut off) keeps none of its parts for certain. (Documented for the policy as a whole:
//      writes are not cached; the per-call grain is inference.)
//  R4  Better performance: nothing is on the device for certain until a flush of a file or a
//      completed eject. (Documented: data may be lost unless the device is removed safely.)
//  R5  FlushFileBuffers on a file puts on the device its data, its chain, its entry and the
//      entries of the folders above it, with every change to those names made before.
//      (Documented for the data: "writes all buffered data for a file to disk"; the entries
//      and the chain are inference from the FAT file system writing a file's metadata
//      with it.) A truncation through the program's write-through call is flushed so.
//  R6  An accepted eject puts everything on the device. (Documented: the system flushes and
//      dismounts the volume before it reports the device safe to remove.)
//  R7  At a pull, each change not yet on the device may have reached it or not, each
//      independently of the others: the device keeps any subset. (Inference: the cache
//      writes back in its own order; the worst case.)
//  R8  A later change to a name does not reach the device before an earlier change to the
//      same name or to a folder above it: the subsets of R7 are closed under that. (Inference
//      and a simplification: a folder's entries share its sectors, and a name's entry is
//      rewritten in place; a real cache could write them apart.)
//  R9  A removal of a file takes its entry and its chain off together, and a rename rewrites
//      the entry in one piece: the device holds the old name or the new one, not both and
//      not neither. (Inference, the model's simplification: FAT marks the entry deleted and
//      frees the chain in two sectors, and a rename into a name of another length writes a new
//      entry and deletes the old one. A real unit that shows either half alone corrects this.)
//  R10 The unit reads a file whose entry is on the device whole only when its chain and its
//      data are on the device as well, or when it is empty; otherwise the file is torn, and the
//      unit reads clusters that do not hold its bytes (the model fills them with 0xF6, the byte
//      a freshly formatted FAT data area holds). (Inference.)
#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class RemovalPolicy { QuickRemoval, BetterPerformance };

const char* RemovalPolicyName(RemovalPolicy policy);

class WriteBackModel {
public:
    // One object of the volume, by its path inside the volume ("482TN_UP\\A.DAT").
    struct Object {
        std::wstring path;
        bool folder = false;
        std::string bytes;  // a file's bytes as the unit reads them
        bool torn = false;  // R10: the entry is there, its chain or data is not
        bool operator==(const Object& o) const
        {
            return path == o.path && folder == o.folder && bytes == o.bytes && torn == o.torn;
        }
    };
    // One change that the PC made and the device may not hold yet.
    struct Change {
        enum Kind { Entry, Chain, Data, Removal, Rename } kind = Entry;
        std::wstring path;  // the name concerned (a rename: the old name)
        std::wstring to;    // a rename: the new name
        uint64_t id = 0;    // the file of an entry, chain or data
        bool folder = false;
        uint64_t size = 0;  // an entry's size
        std::string bytes;  // data
    };

    explicit WriteBackModel(RemovalPolicy policy = RemovalPolicy::QuickRemoval) : policy_(policy) {}

    RemovalPolicy Policy() const { return policy_; }
    void SetPolicy(RemovalPolicy policy) { policy_ = policy; }

    // Everything is on the device, as `objects` (files and folders; the folders may be left
    // out where a file names them). Used at the start and after a change made past the model.
    void Reset(const std::vector<Object>& objects);

    // The calls the PC made, each noted after it succeeded.
    void Written(const std::wstring& path, const std::string& bytes);  // a new file, written whole
    void FolderMade(const std::wstring& path);
    void Removed(const std::wstring& path);  // a file, or a folder with all it holds
    void Renamed(const std::wstring& from, const std::wstring& to);
    void Truncated(const std::wstring& path);  // cut to nothing and flushed (R5)
    void Flushed(const std::wstring& path);
    // The end of a call: under quick removal what it did is on the device (R3).
    void CallEnded();
    // A file written and never closed, as a copy cut off by the pull leaves it (R3).
    void WrittenUnclosed(const std::wstring& path, const std::string& bytes);
    void Ejected();  // R6

    const std::vector<Change>& Pending() const { return pending_; }
    // The objects the device holds after a pull that kept the pending changes marked in `kept`
    // (one flag per pending change, missing flags false), closed under R8.
    std::vector<Object> AfterPull(const std::vector<bool>& kept) const;
    // Whether a pull that keeps `kept` leaves the device other than the PC sees it.
    bool Loses(const std::vector<bool>& kept) const
    {
        return AfterPull(kept) != AfterPull(std::vector<bool>(pending_.size(), true));
    }
    // Takes the pull: the device's objects become the PC's, nothing is pending.
    void Pulled(const std::vector<bool>& kept);
    // The device's objects as they stand (nothing pending kept).
    std::vector<Object> OnDevice() const { return AfterPull({}); }

private:
    struct Entry {
        bool folder = false;
        uint64_t id = 0;
        uint64_t size = 0;
    };
    struct Contents {
        bool chain = false;
        bool data = false;
        std::string bytes;
    };
    struct Device {
        std::map<std::wstring, Entry> entries;
        std::map<uint64_t, Contents> contents;
    };

    void Note(Change change);
    // Adds to `marked` every pending change that `seed` (an index) needs by R8, and `seed`.
    void Close(std::vector<bool>& marked) const;
    void Commit(const std::vector<bool>& marked);
    static void Apply(Device& device, const Change& change);
    static std::vector<Object> Objects(const Device& device);
    uint64_t LiveId(const std::wstring& path) const;

    RemovalPolicy policy_;
    Device device_;
    std::vector<Change> pending_;
    std::map<std::wstring, Entry> live_;  // what the PC sees, by path
    uint64_t nextId_ = 1;
};
