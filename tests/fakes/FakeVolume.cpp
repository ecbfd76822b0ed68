#include "fakes/FakeVolume.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Windows error codes the read-back reports.
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorReadFault = 30;

uint32_t WindowsErrorOf(int error)
{
    switch (error) {
    case ENOENT:
        return kErrorFileNotFound;
    case EACCES:
    case EPERM:
        return kErrorAccessDenied;
    default:
        return kErrorReadFault;
    }
}

class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~FileDescriptor()
    {
        if (m_descriptor >= 0) {
            close(m_descriptor);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// A whole host file. Past the page cache: read with O_DIRECT where the file system takes it
// (the kernel first writes out the file's dirty pages), through the cache where it does not
// (tmpfs). 0, or the errno of the failed open or read.
int ReadWhole(const fs::path& path, bool pastCache, std::string& contents)
{
    constexpr size_t kAlignment = 4096;
    // Below the allocator's threshold for a mapping of its own: one read per call, not a map
    // and an unmap with their page faults.
    constexpr size_t kChunk = 64 * 1024;
    if (path.empty()) {
        return ENOENT;
    }
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | (pastCache ? O_DIRECT : 0));
    if (descriptor < 0 && pastCache && errno == EINVAL) {
        descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (descriptor < 0) {
        return errno;
    }
    const FileDescriptor file(descriptor);
    void* memory = nullptr;
    if (posix_memalign(&memory, kAlignment, kChunk) != 0) {
        return ENOMEM;
    }
    const std::unique_ptr<char, decltype(&free)> buffer(static_cast<char*>(memory), &free);
    contents.clear();
    for (;;) {
        const ssize_t got = read(file.Get(), buffer.get(), kChunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        contents.append(buffer.get(), static_cast<size_t>(got));
    }
}

wchar_t UpperLetter(wchar_t letter)
{
    return (letter >= L'a' && letter <= L'z') ? static_cast<wchar_t>(letter - L'a' + L'A') : letter;
}

// Per thread, as GetLastError is.
thread_local uint32_t t_lastError = 0;

bool FailedWith(uint32_t code)
{
    t_lastError = code;
    return false;
}

}  // namespace

// The place a host path names, as the volume's logic needs it: what is there, its bytes, and
// the changes the services make. One implementation over the host's file system, one in memory.
class FakeVolume::Storage {
public:
    enum class Kind { None, File, Folder };
    struct Entry {
        fs::path path;
        bool folder = false;
        uint64_t size = 0;
    };
    virtual ~Storage() = default;
    // What is at `path`; `unreadable` set where that cannot be told (not for a missing path).
    virtual Kind KindOf(const fs::path& path, bool& unreadable) const = 0;
    Kind KindOf(const fs::path& path) const
    {
        bool unreadable = false;
        return KindOf(path, unreadable);
    }
    // The size of the file at `path`; false where it cannot be read.
    virtual bool SizeOf(const fs::path& path, uint64_t& size) const = 0;
    // The whole file, past the host's page cache where asked: 0, or the errno of the failure.
    virtual int Read(const fs::path& path, bool pastCache, std::string& bytes) const = 0;
    // Makes the file at `path` (whose folder is there) hold `bytes`.
    virtual bool Write(const fs::path& path, const std::string& bytes) = 0;
    // One folder, whose parent is there.
    virtual bool MakeFolder(const fs::path& path) = 0;
    // The folder and each missing folder on the way to it.
    virtual bool MakeFolders(const fs::path& path) = 0;
    virtual bool RemoveFile(const fs::path& path) = 0;
    // The file or folder and all it holds: 0, or the errno of the failure.
    virtual int RemoveAll(const fs::path& path) = 0;
    // Onto a name that is free, in a folder that is there.
    virtual bool Rename(const fs::path& from, const fs::path& to) = 0;
    virtual bool Truncate(const fs::path& path) = 0;
    // Opens the file for writing, and writes it through to the disk where `toDisk`: 0, or errno.
    virtual int Flush(const fs::path& path, bool toDisk) = 0;
    // What the folder holds: directly, or at every depth.
    virtual std::vector<Entry> List(const fs::path& folder, bool everyDepth) const = 0;
};

namespace {

class HostStorage final : public FakeVolume::Storage {
public:
    using Storage::KindOf;
    Kind KindOf(const fs::path& path, bool& unreadable) const override
    {
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (error && status.type() != fs::file_type::not_found) {
            unreadable = true;
            return Kind::None;
        }
        if (fs::is_directory(status)) {
            return Kind::Folder;
        }
        return fs::exists(status) ? Kind::File : Kind::None;
    }
    bool SizeOf(const fs::path& path, uint64_t& size) const override
    {
        std::error_code error;
        size = fs::file_size(path, error);
        return !error;
    }
    int Read(const fs::path& path, bool pastCache, std::string& bytes) const override
    {
        return ReadWhole(path, pastCache, bytes);
    }
    bool Write(const fs::path& path, const std::string& bytes) override
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    }
    bool MakeFolder(const fs::path& path) override
    {
        std::error_code error;
        return fs::create_directory(path, error);
    }
    bool MakeFolders(const fs::path& path) override
    {
        std::error_code error;
        fs::create_directories(path, error);
        return !error;
    }
    bool RemoveFile(const fs::path& path) override
    {
        std::error_code error;
        return fs::remove(path, error);
    }
    int RemoveAll(const fs::path& path) override
    {
        std::error_code error;
        fs::remove_all(path, error);
        return error ? error.value() : 0;
    }
    bool Rename(const fs::path& from, const fs::path& to) override
    {
        std::error_code error;
        fs::rename(from, to, error);
        return !error;
    }
    bool Truncate(const fs::path& path) override
    {
        std::error_code error;
        fs::resize_file(path, 0, error);
        return !error;
    }
    int Flush(const fs::path& path, bool toDisk) override
    {
        const FileDescriptor file(open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (file.Get() < 0 || (toDisk && fsync(file.Get()) != 0)) {
            return errno;
        }
        return 0;
    }
    std::vector<Entry> List(const fs::path& folder, bool everyDepth) const override
    {
        std::vector<Entry> entries;
        std::error_code error;
        auto add = [&entries](const fs::directory_entry& found) {
            std::error_code typeError;
            Entry entry;
            entry.path = found.path();
            entry.folder = found.is_directory(typeError);
            if (!entry.folder) {
                entry.size = found.file_size(typeError);
            }
            entries.push_back(std::move(entry));
        };
        if (everyDepth) {
            for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
                add(*it);
            }
        } else {
            for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
                add(*it);
            }
        }
        return entries;
    }
};

// Files and folders held in memory under a root that stands for an existing host folder: the
// key of each is its host path's text. Not locked itself; the volume's lock guards it.
class MemoryStorage final : public FakeVolume::Storage {
public:
    explicit MemoryStorage(fs::path root) : m_root(std::move(root)) {}
    using Storage::KindOf;

    Kind KindOf(const fs::path& path, bool& unreadable) const override
    {
        (void)unreadable;
        if (path == m_root) {
            return Kind::Folder;
        }
        const auto found = m_nodes.find(path.native());
        if (found == m_nodes.end()) {
            return Kind::None;
        }
        return found->second.folder ? Kind::Folder : Kind::File;
    }
    bool SizeOf(const fs::path& path, uint64_t& size) const override
    {
        const Node* node = FileAt(path);
        if (node == nullptr) {
            return false;
        }
        size = node->bytes.size();
        return true;
    }
    int Read(const fs::path& path, bool pastCache, std::string& bytes) const override
    {
        (void)pastCache;
        if (KindOf(path) == Kind::Folder) {
            return EISDIR;
        }
        const Node* node = FileAt(path);
        if (node == nullptr) {
            return ENOENT;
        }
        bytes = node->bytes;
        return 0;
    }
    bool Write(const fs::path& path, const std::string& bytes) override
    {
        const Kind kind = KindOf(path);
        if (kind == Kind::Folder || KindOf(path.parent_path()) != Kind::Folder) {
            return false;
        }
        Node& node = m_nodes[path.native()];
        node.folder = false;
        node.bytes = bytes;
        return true;
    }
    bool MakeFolder(const fs::path& path) override
    {
        if (KindOf(path) != Kind::None || KindOf(path.parent_path()) != Kind::Folder) {
            return false;
        }
        m_nodes[path.native()].folder = true;
        return true;
    }
    bool MakeFolders(const fs::path& path) override
    {
        const Kind kind = KindOf(path);
        if (kind != Kind::None) {
            return kind == Kind::Folder;
        }
        const fs::path parent = path.parent_path();
        if (parent == path || !Inside(parent) || !MakeFolders(parent)) {
            return false;
        }
        return MakeFolder(path);
    }
    bool RemoveFile(const fs::path& path) override
    {
        if (FileAt(path) == nullptr) {
            return false;
        }
        m_nodes.erase(path.native());
        return true;
    }
    int RemoveAll(const fs::path& path) override
    {
        m_nodes.erase(path.native());
        const auto first = m_nodes.lower_bound(Below(path));
        auto last = first;
        while (last != m_nodes.end() && IsBelow(last->first, path)) {
            ++last;
        }
        m_nodes.erase(first, last);
        return 0;
    }
    bool Rename(const fs::path& from, const fs::path& to) override
    {
        // As the host's rename: a folder cannot go into itself.
        if (KindOf(from) == Kind::None || KindOf(to) != Kind::None || from == m_root ||
            IsBelow(to.native(), from) || KindOf(to.parent_path()) != Kind::Folder) {
            return false;
        }
        std::vector<std::pair<std::string, Node>> moved;
        for (auto it = m_nodes.lower_bound(Below(from)); it != m_nodes.end() && IsBelow(it->first, from); ++it) {
            moved.emplace_back(to.native() + it->first.substr(from.native().size()), std::move(it->second));
        }
        Node node = std::move(m_nodes.at(from.native()));
        RemoveAll(from);
        m_nodes[to.native()] = std::move(node);
        for (auto& entry : moved) {
            m_nodes[entry.first] = std::move(entry.second);
        }
        return true;
    }
    bool Truncate(const fs::path& path) override
    {
        auto found = m_nodes.find(path.native());
        if (found == m_nodes.end() || found->second.folder) {
            return false;
        }
        found->second.bytes.clear();
        return true;
    }
    int Flush(const fs::path& path, bool toDisk) override
    {
        (void)toDisk;
        if (KindOf(path) == Kind::Folder) {
            return EISDIR;
        }
        return FileAt(path) != nullptr ? 0 : ENOENT;
    }
    std::vector<Entry> List(const fs::path& folder, bool everyDepth) const override
    {
        std::vector<Entry> entries;
        const std::string below = Below(folder);
        for (auto it = m_nodes.lower_bound(below); it != m_nodes.end() && IsBelow(it->first, folder); ++it) {
            if (!everyDepth && it->first.find('/', below.size()) != std::string::npos) {
                continue;
            }
            Entry entry;
            entry.path = fs::path(it->first);
            entry.folder = it->second.folder;
            entry.size = it->second.bytes.size();
            entries.push_back(std::move(entry));
        }
        return entries;
    }

private:
    struct Node {
        bool folder = false;
        std::string bytes;
    };
    const Node* FileAt(const fs::path& path) const
    {
        const auto found = m_nodes.find(path.native());
        return found == m_nodes.end() || found->second.folder ? nullptr : &found->second;
    }
    static std::string Below(const fs::path& folder) { return folder.native() + "/"; }
    static bool IsBelow(const std::string& key, const fs::path& folder)
    {
        const std::string& text = folder.native();
        return key.size() > text.size() + 1 && key.compare(0, text.size(), text) == 0 && key[text.size()] == '/';
    }
    bool Inside(const fs::path& path) const { return path == m_root || IsBelow(path.native(), m_root); }

    fs::path m_root;
    std::map<std::string, Node> m_nodes;
};

}  // namespace

uint32_t FakeVolume::LastErrorCode() const
{
    return t_lastError;
}

FakeVolume::FakeVolume(Backing backing) : m_backing(backing), m_host(std::make_unique<HostStorage>())
{
    if (backing == Backing::Memory) {
        // A name no host folder has: every drive path lies under it, and only memory holds it.
        m_root = "/qvr-memory-volume";
        m_memory = std::make_unique<MemoryStorage>(m_root);
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "qvr-volume-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create the fake volume's folder");
    }
    m_root = pattern;
}

FakeVolume::~FakeVolume()
{
    if (m_backing == Backing::HostFolders) {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
}

FakeVolume::Storage& FakeVolume::StoreOf(const fs::path& host) const
{
    if (m_memory) {
        const std::string& root = m_root.native();
        const std::string& text = host.native();
        if (text.compare(0, root.size(), root) == 0 && (text.size() == root.size() || text[root.size()] == '/')) {
            return *m_memory;
        }
    }
    return *m_host;
}

fs::path FakeVolume::AddDrive(wchar_t letter, uint64_t freeBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    letter = UpperLetter(letter);
    Drive drive;
    drive.folder = m_root / std::string(1, static_cast<char>(letter));
    drive.freeBytes = freeBytes;
    if (!StoreOf(drive.folder).MakeFolders(drive.folder)) {
        throw std::runtime_error("cannot create the folder of a fake drive");
    }
    m_drives[letter] = drive;
    return m_backing == Backing::Memory ? fs::path() : drive.folder;
}

void FakeVolume::SetFreeBytes(wchar_t letter, uint64_t freeBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_drives.at(UpperLetter(letter)).freeBytes = freeBytes;
}

void FakeVolume::GiveBackBytesLocked(const std::wstring& path, const fs::path& host)
{
    auto drive = m_drives.find(UpperLetter(path[0]));
    if (drive == m_drives.end()) {
        return;
    }
    Storage& store = StoreOf(host);
    uint64_t bytes = 0;
    switch (store.KindOf(host)) {
    case Storage::Kind::File:
        if (!store.SizeOf(host, bytes)) {
            bytes = 0;
        }
        break;
    case Storage::Kind::Folder:
        for (const Storage::Entry& entry : store.List(host, true)) {
            if (!entry.folder) {
                bytes += entry.size;
            }
        }
        break;
    case Storage::Kind::None:
        break;
    }
    drive->second.freeBytes += bytes;
}

bool FakeVolume::IsDrivePath(const std::wstring& path)
{
    return path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0]);
}

fs::path FakeVolume::HostPath(const std::wstring& path) const
{
    if (m_backing == Backing::Memory && IsDrivePath(path)) {
        return {};
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return HostPathLocked(path);
}

fs::path FakeVolume::HostPathLocked(const std::wstring& path) const
{
    if (!IsDrivePath(path)) {
        return fs::path(path);
    }
    auto drive = m_drives.find(UpperLetter(path[0]));
    if (drive == m_drives.end()) {
        return {};
    }
    fs::path host = drive->second.folder;
    std::wstring rest = path.substr(2);
    std::wstring::size_type start = 0;
    while (start <= rest.size()) {
        std::wstring::size_type end = rest.find(L'\\', start);
        if (end == std::wstring::npos) {
            end = rest.size();
        }
        std::wstring part = rest.substr(start, end - start);
        bool leading = start == 0;
        bool trailing = end == rest.size();
        if (part.empty()) {
            // Only "X:", "X:\" and a final backslash leave an empty part.
            if (!(leading || trailing)) {
                return {};
            }
        } else if (part == L"." || part == L".." || part.find(L':') != std::wstring::npos ||
                   part.find(L'/') != std::wstring::npos) {
            return {};
        } else {
            host /= fs::path(part);
        }
        start = end + 1;
    }
    return host;
}

void FakeVolume::PutFile(const std::wstring& path, const std::string& contents)
{
    ++m_generation;
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path host = HostPathLocked(path);
    if (!StoreOf(host).Write(host, contents)) {
        throw std::runtime_error("cannot write " + host.string());
    }
}

void FakeVolume::PutFolder(const std::wstring& path)
{
    ++m_generation;
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path host = HostPathLocked(path);
    if (host.empty() || !StoreOf(host).MakeFolders(host)) {
        throw std::runtime_error("cannot make the folder " + host.string());
    }
}

bool FakeVolume::Exists(const std::wstring& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path host = HostPathLocked(path);
    return !host.empty() && StoreOf(host).KindOf(host) != Storage::Kind::None;
}

bool FakeVolume::IsFolder(const std::wstring& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path host = HostPathLocked(path);
    return !host.empty() && StoreOf(host).KindOf(host) == Storage::Kind::Folder;
}

std::string FakeVolume::Contents(const std::wstring& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path host = HostPathLocked(path);
    std::string bytes;
    if (StoreOf(host).Read(host, false, bytes) != 0) {
        bytes.clear();
    }
    return bytes;
}

std::vector<std::wstring> FakeVolume::Listing(wchar_t letter) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path folder = m_drives.at(UpperLetter(letter)).folder;
    std::vector<std::wstring> entries;
    for (const Storage::Entry& entry : StoreOf(folder).List(folder, true)) {
        std::wstring relative = entry.path.lexically_relative(folder).wstring();
        std::replace(relative.begin(), relative.end(), L'/', L'\\');
        entries.push_back(relative);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool FakeVolume::ListFolder(const std::wstring& path, std::vector<FolderEntry>& entries) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path host = HostPathLocked(path);
    const Storage& store = StoreOf(host);
    if (host.empty() || store.KindOf(host) != Storage::Kind::Folder) {
        return false;
    }
    entries.clear();
    for (const Storage::Entry& found : store.List(host, false)) {
        entries.push_back({found.path.filename().wstring(), found.folder});
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

bool FakeVolume::Erase(const std::wstring& path)
{
    ++m_generation;
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path host = HostPathLocked(path);
    Storage& store = StoreOf(host);
    return !host.empty() && store.KindOf(host) != Storage::Kind::None && store.RemoveAll(host) == 0;
}

void FakeVolume::FailFreeSpaceQuery(bool fail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failFreeSpace = fail;
}

void FakeVolume::FailAttributeReadsContaining(const std::wstring& fragment, uint32_t error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failAttributesFragment = fragment;
    m_failAttributesError = error;
}

void FakeVolume::FailMakeDirectory(bool fail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failMakeDirectory = fail;
}

void FakeVolume::FailVolumeCopyAt(int k)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failCopyAt = k;
}

void FakeVolume::CorruptVolumeCopyAt(int k)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_corruptCopyAt = k;
}

void FakeVolume::FailReadBackWith(uint32_t windowsError)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readBackError = windowsError;
}

void FakeVolume::FailShellDeleteWith(int result, const std::wstring& fragment)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shellDeleteResult = result;
    m_shellDeleteFragment = fragment;
}

void FakeVolume::FailFileRemovalsContaining(const std::wstring& fragment, uint32_t error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failRemovalFragment = fragment;
    m_failRemovalError = error;
}

void FakeVolume::FailTruncationsContaining(const std::wstring& fragment, uint32_t error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failTruncationFragment = fragment;
    m_failTruncationError = error;
}

void FakeVolume::FailRenamesContaining(const std::wstring& fragment, uint32_t error, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failRenameFragment = fragment;
    m_failRenameError = error;
    m_failRenameTimes = times;
}

std::vector<unsigned> FakeVolume::Waits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waits;
}

void FakeVolume::WaitBeforeRetry(unsigned milliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waits.push_back(milliseconds);
}

void FakeVolume::FailFlushesContaining(const std::wstring& fragment, uint32_t error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failFlushFragment = fragment;
    m_failFlushError = error;
}

void FakeVolume::OnShellDelete(std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onShellDelete = std::move(action);
}

void FakeVolume::OnFlush(std::function<void(const std::wstring&)> action)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onFlush = std::move(action);
}

std::vector<std::wstring> FakeVolume::Calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void FakeVolume::Journal(const wchar_t* op, const std::wstring& path, const std::wstring& more)
{
    if (!IsDrivePath(path)) {
        return;
    }
    ++m_generation;
    std::wstring entry = op;
    entry += L' ';
    entry += path;
    if (!more.empty()) {
        entry += L' ';
        entry += more;
    }
    m_calls.push_back(entry);
}

void FakeVolume::AfterVolumeCopy(int k, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_afterCopyAt = k;
    m_afterCopy = std::move(action);
}

void FakeVolume::ThrowFromReadBack(bool doThrow)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_throwFromReadBack = doThrow;
}

void FakeVolume::ReportSizeFor(const std::wstring& fragment, uint64_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reportedSizes.emplace_back(fragment, size);
}

void FakeVolume::StopShellDeleteSilently(const std::wstring& fragment)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silentStopFragment = fragment;
}

std::vector<FakeVolume::ShellDeleteCall> FakeVolume::ShellDeleteCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shellDeleteCalls;
}

std::vector<std::wstring> FakeVolume::FreeSpaceQueries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_freeSpaceQueries;
}

int FakeVolume::VolumeCopyCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_volumeCopies;
}

int FakeVolume::ReadBackCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readBacks;
}

bool FakeVolume::QueryTotalFreeBytes(const std::wstring& directory, uint64_t& totalFreeBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_freeSpaceQueries.push_back(directory);
    if (m_failFreeSpace || !IsDrivePath(directory)) {
        return FailedWith(kErrorNotReady);
    }
    auto drive = m_drives.find(UpperLetter(directory[0]));
    if (drive == m_drives.end() || HostPathLocked(directory).empty()) {
        return FailedWith(kErrorNotReady);
    }
    totalFreeBytes = drive->second.freeBytes;
    return true;
}

bool FakeVolume::ReadAttributes(const std::wstring& path, FileAttributeData& data)
{
    const uint32_t error = AttributesOf(path, data);
    return error == 0 || FailedWith(error);
}

uint32_t FakeVolume::AttributesOf(const std::wstring& path, FileAttributeData& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_failAttributesFragment.empty() && path.find(m_failAttributesFragment) != std::wstring::npos) {
        return m_failAttributesError;
    }
    fs::path host = HostPathLocked(path);
    if (host.empty()) {
        return kErrorPathNotFound;
    }
    const Storage& store = StoreOf(host);
    bool unreadable = false;
    const Storage::Kind kind = store.KindOf(host, unreadable);
    if (unreadable) {
        return kErrorNotReady;
    }
    if (kind == Storage::Kind::None) {
        // As Windows answers: the name is missing from a folder that is there, or a folder on
        // the way is missing.
        return store.KindOf(host.parent_path()) == Storage::Kind::Folder ? kErrorFileNotFound : kErrorPathNotFound;
    }
    data.isDirectory = kind == Storage::Kind::Folder;
    uint64_t size = 0;
    if (!data.isDirectory && !store.SizeOf(host, size)) {
        return kErrorNotReady;
    }
    data.size = size;
    for (const auto& reported : m_reportedSizes) {
        if (path.find(reported.first) != std::wstring::npos) {
            data.size = reported.second;
        }
    }
    return 0;
}

bool FakeVolume::CopyFileTo(const std::wstring& source, const std::wstring& destination, bool failIfExists)
{
    int volumeCopy = 0;
    const bool result = CopyFileLocked(source, destination, failIfExists, volumeCopy);
    std::function<void()> after;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (volumeCopy != 0 && volumeCopy == m_afterCopyAt) {
            after = m_afterCopy;
        }
    }
    // Outside the lock: the action may use the volume, and keeps this thread's last error.
    if (after) {
        const uint32_t error = t_lastError;
        after();
        t_lastError = error;
    }
    return result;
}

bool FakeVolume::CopyFileLocked(const std::wstring& source, const std::wstring& destination, bool failIfExists,
                                int& volumeCopyNumber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const fs::path from = HostPathLocked(source);
    const fs::path to = HostPathLocked(destination);
    const int volumeCopy = IsDrivePath(destination) ? ++m_volumeCopies : 0;
    Journal(L"copy", destination);
    volumeCopyNumber = volumeCopy;
    const bool cutOff = volumeCopy != 0 && volumeCopy == m_failCopyAt;
    const bool corrupted = volumeCopy != 0 && volumeCopy == m_corruptCopyAt;
    if (from.empty() || to.empty()) {
        return FailedWith(kErrorFileNotFound);
    }
    const Storage& fromStore = StoreOf(from);
    Storage& toStore = StoreOf(to);
    if (fromStore.KindOf(from) != Storage::Kind::File || toStore.KindOf(to) == Storage::Kind::Folder ||
        toStore.KindOf(to.parent_path()) != Storage::Kind::Folder) {
        return FailedWith(kErrorFileNotFound);
    }
    std::string contents;
    const bool read = fromStore.Read(from, false, contents) == 0;
    if (corrupted) {
        if (contents.empty()) {
            contents.push_back('\0');
        } else {
            contents[contents.size() / 2] = static_cast<char>(contents[contents.size() / 2] ^ 0x10);
        }
        return toStore.Write(to, contents);
    }
    if (cutOff) {
        toStore.Write(to, contents.substr(0, contents.size() / 2));
        return FailedWith(kErrorDiskFull);
    }
    // As the host's copy: a file copied onto itself, or onto a name that is taken where that
    // is not allowed, fails.
    if (!read || from == to || (failIfExists && toStore.KindOf(to) != Storage::Kind::None)) {
        return FailedWith(kErrorFileNotFound);
    }
    return toStore.Write(to, contents) || FailedWith(kErrorFileNotFound);
}

CopyVerification FakeVolume::VerifyCopy(const std::wstring& source, const std::wstring& destination)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_readBacks;
    Journal(L"verify", destination);
    if (m_throwFromReadBack) {
        throw std::bad_alloc();
    }
    CopyVerification result;
    const fs::path from = HostPathLocked(source);
    const fs::path to = HostPathLocked(destination);
    std::string copy;
    std::string original;
    if (m_readBackError != 0) {
        result.check = CopyCheck::Unreadable;
        result.windowsError = m_readBackError;
        return result;
    }
    int error = to.empty() ? ENOENT : StoreOf(to).Read(to, true, copy);
    if (error == 0) {
        error = from.empty() ? ENOENT : StoreOf(from).Read(from, false, original);
    }
    if (error != 0) {
        result.check = CopyCheck::Unreadable;
        result.windowsError = WindowsErrorOf(error);
        return result;
    }
    const size_t common = std::min(original.size(), copy.size());
    const auto mismatch = std::mismatch(original.begin(), original.begin() + common, copy.begin());
    const size_t offset = static_cast<size_t>(mismatch.first - original.begin());
    if (offset != common || original.size() != copy.size()) {
        result.check = CopyCheck::Differs;
        result.firstDifference = offset;
    }
    return result;
}

bool FakeVolume::RemoveFile(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Journal(L"remove", path);
    const fs::path host = HostPathLocked(path);
    Storage& store = StoreOf(host);
    if (host.empty() || store.KindOf(host) != Storage::Kind::File) {
        return FailedWith(kErrorFileNotFound);
    }
    if (!m_failRemovalFragment.empty() && path.find(m_failRemovalFragment) != std::wstring::npos) {
        return FailedWith(m_failRemovalError);
    }
    uint64_t size = 0;
    if (!store.SizeOf(host, size)) {
        size = 0;
    }
    if (!store.RemoveFile(host)) {
        return FailedWith(kErrorFileNotFound);
    }
    auto drive = IsDrivePath(path) ? m_drives.find(UpperLetter(path[0])) : m_drives.end();
    if (drive != m_drives.end()) {
        drive->second.freeBytes += size;
    }
    return true;
}

bool FakeVolume::TruncateFile(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Journal(L"truncate", path);
    const fs::path host = HostPathLocked(path);
    Storage& store = StoreOf(host);
    if (host.empty() || store.KindOf(host) != Storage::Kind::File) {
        return FailedWith(kErrorFileNotFound);
    }
    if (!m_failTruncationFragment.empty() && path.find(m_failTruncationFragment) != std::wstring::npos) {
        return FailedWith(m_failTruncationError);
    }
    return store.Truncate(host) || FailedWith(kErrorAccessDenied);
}

bool FakeVolume::MakeDirectory(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Journal(L"make-folder", path);
    if (m_failMakeDirectory) {
        return FailedWith(kErrorAccessDenied);
    }
    const fs::path host = HostPathLocked(path);
    if (host.empty()) {
        return FailedWith(kErrorAccessDenied);
    }
    Storage& store = StoreOf(host);
    // Like CreateDirectoryW: the parent must exist, and nothing of that name may.
    if (store.KindOf(host) != Storage::Kind::None || store.KindOf(host.parent_path()) != Storage::Kind::Folder) {
        return FailedWith(kErrorAccessDenied);
    }
    return store.MakeFolder(host) || FailedWith(kErrorAccessDenied);
}

bool FakeVolume::RenameObject(const std::wstring& from, const std::wstring& to)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Journal(L"rename", from, to);
    const fs::path source = HostPathLocked(from);
    const fs::path target = HostPathLocked(to);
    // As MoveFileExW without MOVEFILE_COPY_ALLOWED: both on one volume, the object there, its
    // new parent there, and nothing of the new name.
    if (source.empty() || !IsDrivePath(from) || StoreOf(source).KindOf(source) == Storage::Kind::None) {
        return FailedWith(kErrorFileNotFound);
    }
    Storage& store = StoreOf(source);
    if (target.empty() || !IsDrivePath(to) || std::towupper(from[0]) != std::towupper(to[0]) ||
        store.KindOf(target.parent_path()) != Storage::Kind::Folder) {
        return FailedWith(kErrorPathNotFound);
    }
    if (store.KindOf(target) != Storage::Kind::None) {
        return FailedWith(kErrorAlreadyExists);
    }
    if (!m_failRenameFragment.empty() && m_failRenameTimes != 0 &&
        (from.find(m_failRenameFragment) != std::wstring::npos || to.find(m_failRenameFragment) != std::wstring::npos)) {
        if (m_failRenameTimes > 0) {
            --m_failRenameTimes;
        }
        return FailedWith(m_failRenameError);
    }
    return store.Rename(source, target) || FailedWith(kErrorAccessDenied);
}

bool FakeVolume::FlushToDevice(const std::wstring& path)
{
    bool flushed = false;
    std::function<void(const std::wstring&)> after;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Journal(L"flush", path);
        after = m_onFlush;
        const fs::path host = HostPathLocked(path);
        Storage& store = StoreOf(host);
        const Storage::Kind kind = host.empty() ? Storage::Kind::None : store.KindOf(host);
        if (kind == Storage::Kind::None) {
            FailedWith(kErrorFileNotFound);
        } else if (kind != Storage::Kind::File) {
            FailedWith(kErrorAccessDenied);  // a folder cannot be opened for writing
        } else if (!m_failFlushFragment.empty() && path.find(m_failFlushFragment) != std::wstring::npos) {
            FailedWith(m_failFlushError);
        } else {
            // The file is opened for writing as the Windows call opens it; the host's disk is
            // written only where a test asks for it.
            const int error = store.Flush(host, m_flushToHostDisk);
            flushed = error == 0;
            if (!flushed) {
                FailedWith(WindowsErrorOf(error));
            }
        }
    }
    // Outside the lock: the action may use the volume, and keeps this thread's last error.
    if (after) {
        const uint32_t error = t_lastError;
        after(path);
        t_lastError = error;
    }
    return flushed;
}

int FakeVolume::ShellDelete(WindowHandle owner, const std::wstring& sourceList)
{
    const int result = ShellDeleteLocked(owner, sourceList);
    std::function<void()> after;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        after = m_onShellDelete;
    }
    // Outside the lock: the action may use the volume.
    if (after) {
        after();
    }
    return result;
}

int FakeVolume::ShellDeleteLocked(WindowHandle owner, const std::wstring& sourceList)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shellDeleteCalls.push_back({owner, sourceList});
    Journal(L"shell-delete", sourceList.substr(0, sourceList.find(L'\0')));
    if (m_shellDeleteResult != 0 && sourceList.find(m_shellDeleteFragment) != std::wstring::npos) {
        return m_shellDeleteResult;
    }
    if (!m_silentStopFragment.empty() && sourceList.find(m_silentStopFragment) != std::wstring::npos) {
        return 0;
    }
    // One name, then NULs up to the end of the text: with the text's own terminator the
    // list ends in a double NUL.
    std::wstring::size_type nul = sourceList.find(L'\0');
    if (nul == std::wstring::npos || nul == 0 ||
        sourceList.find_first_not_of(L'\0', nul) != std::wstring::npos) {
        return kShellBadSourceList;
    }
    const fs::path host = HostPathLocked(sourceList.substr(0, nul));
    if (host.empty() || !IsDrivePath(sourceList) || StoreOf(host).KindOf(host) == Storage::Kind::None) {
        return kShellNotFound;
    }
    GiveBackBytesLocked(sourceList, host);
    return StoreOf(host).RemoveAll(host);
}
