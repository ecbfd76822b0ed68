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
    constexpr size_t kChunk = 256 * 1024;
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

uint32_t FakeVolume::LastErrorCode() const
{
    return t_lastError;
}

FakeVolume::FakeVolume()
{
    std::string pattern = (fs::temp_directory_path() / "qvr-volume-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create the fake volume's folder");
    }
    m_root = pattern;
}

FakeVolume::~FakeVolume()
{
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

fs::path FakeVolume::AddDrive(wchar_t letter, uint64_t freeBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    letter = UpperLetter(letter);
    Drive drive;
    drive.folder = m_root / std::string(1, static_cast<char>(letter));
    drive.freeBytes = freeBytes;
    fs::create_directories(drive.folder);
    m_drives[letter] = drive;
    return drive.folder;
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
    std::error_code error;
    uint64_t bytes = 0;
    if (fs::is_regular_file(host, error)) {
        bytes = fs::file_size(host, error);
    } else if (fs::is_directory(host, error)) {
        for (const auto& entry : fs::recursive_directory_iterator(host, error)) {
            if (entry.is_regular_file(error)) {
                bytes += entry.file_size(error);
            }
        }
    }
    drive->second.freeBytes += bytes;
}

bool FakeVolume::IsDrivePath(const std::wstring& path)
{
    return path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0]);
}

fs::path FakeVolume::HostPath(const std::wstring& path) const
{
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
    fs::path host = HostPath(path);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + host.string());
    }
}

void FakeVolume::PutFolder(const std::wstring& path)
{
    ++m_generation;
    fs::create_directories(HostPath(path));
}

bool FakeVolume::Exists(const std::wstring& path) const
{
    fs::path host = HostPath(path);
    std::error_code error;
    return !host.empty() && fs::exists(host, error);
}

std::string FakeVolume::Contents(const std::wstring& path) const
{
    std::ifstream in(HostPath(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::wstring> FakeVolume::Listing(wchar_t letter) const
{
    fs::path folder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        folder = m_drives.at(UpperLetter(letter)).folder;
    }
    std::vector<std::wstring> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::wstring relative = entry.path().lexically_relative(folder).wstring();
        std::replace(relative.begin(), relative.end(), L'/', L'\\');
        entries.push_back(relative);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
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
    std::error_code error;
    if (host.empty()) {
        return kErrorPathNotFound;
    }
    fs::file_status status = fs::status(host, error);
    if (error && status.type() != fs::file_type::not_found) {
        return kErrorNotReady;
    }
    if (!fs::exists(status)) {
        // As Windows answers: the name is missing from a folder that is there, or a folder on
        // the way is missing.
        return fs::is_directory(host.parent_path(), error) ? kErrorFileNotFound : kErrorPathNotFound;
    }
    data.isDirectory = fs::is_directory(status);
    data.size = data.isDirectory ? 0 : fs::file_size(host, error);
    if (error) {
        return kErrorNotReady;
    }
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
    fs::path from = HostPathLocked(source);
    fs::path to = HostPathLocked(destination);
    std::error_code error;
    const int volumeCopy = IsDrivePath(destination) ? ++m_volumeCopies : 0;
    Journal(L"copy", destination);
    volumeCopyNumber = volumeCopy;
    const bool cutOff = volumeCopy != 0 && volumeCopy == m_failCopyAt;
    const bool corrupted = volumeCopy != 0 && volumeCopy == m_corruptCopyAt;
    if (from.empty() || to.empty() || !fs::is_regular_file(from, error) || fs::is_directory(to, error) ||
        !fs::is_directory(to.parent_path(), error)) {
        return FailedWith(kErrorFileNotFound);
    }
    if (corrupted) {
        std::ifstream in(from, std::ios::binary);
        std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (contents.empty()) {
            contents.push_back('\0');
        } else {
            contents[contents.size() / 2] = static_cast<char>(contents[contents.size() / 2] ^ 0x10);
        }
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        return static_cast<bool>(out);
    }
    if (cutOff) {
        std::ifstream in(from, std::ios::binary);
        const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), std::streamsize(contents.size() / 2));
        return FailedWith(kErrorDiskFull);
    }
    auto option = failIfExists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
    return (fs::copy_file(from, to, option, error) && !error) || FailedWith(kErrorFileNotFound);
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
    int error = ReadWhole(to, true, copy);
    if (error == 0) {
        error = ReadWhole(from, false, original);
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
    fs::path host = HostPathLocked(path);
    std::error_code error;
    if (host.empty() || !fs::is_regular_file(host, error)) {
        return FailedWith(kErrorFileNotFound);
    }
    if (!m_failRemovalFragment.empty() && path.find(m_failRemovalFragment) != std::wstring::npos) {
        return FailedWith(m_failRemovalError);
    }
    const uint64_t size = fs::file_size(host, error);
    if (!fs::remove(host, error)) {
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
    fs::path host = HostPathLocked(path);
    std::error_code error;
    if (host.empty() || !fs::is_regular_file(host, error)) {
        return FailedWith(kErrorFileNotFound);
    }
    if (!m_failTruncationFragment.empty() && path.find(m_failTruncationFragment) != std::wstring::npos) {
        return FailedWith(m_failTruncationError);
    }
    fs::resize_file(host, 0, error);
    return !error || FailedWith(kErrorAccessDenied);
}

bool FakeVolume::MakeDirectory(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Journal(L"make-folder", path);
    if (m_failMakeDirectory) {
        return FailedWith(kErrorAccessDenied);
    }
    fs::path host = HostPathLocked(path);
    std::error_code error;
    // Like CreateDirectoryW: the parent must exist, and nothing of that name may.
    if (host.empty() || fs::exists(host, error) || !fs::is_directory(host.parent_path(), error)) {
        return FailedWith(kErrorAccessDenied);
    }
    return fs::create_directory(host, error) || FailedWith(kErrorAccessDenied);
}

bool FakeVolume::RenameObject(const std::wstring& from, const std::wstring& to)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Journal(L"rename", from, to);
    const fs::path source = HostPathLocked(from);
    const fs::path target = HostPathLocked(to);
    std::error_code error;
    // As MoveFileExW without MOVEFILE_COPY_ALLOWED: both on one volume, the object there, its
    // new parent there, and nothing of the new name.
    if (source.empty() || !IsDrivePath(from) || !fs::exists(source, error)) {
        return FailedWith(kErrorFileNotFound);
    }
    if (target.empty() || !IsDrivePath(to) || std::towupper(from[0]) != std::towupper(to[0]) ||
        !fs::is_directory(target.parent_path(), error)) {
        return FailedWith(kErrorPathNotFound);
    }
    if (fs::exists(target, error)) {
        return FailedWith(kErrorAlreadyExists);
    }
    if (!m_failRenameFragment.empty() && m_failRenameTimes != 0 &&
        (from.find(m_failRenameFragment) != std::wstring::npos || to.find(m_failRenameFragment) != std::wstring::npos)) {
        if (m_failRenameTimes > 0) {
            --m_failRenameTimes;
        }
        return FailedWith(m_failRenameError);
    }
    fs::rename(source, target, error);
    return !error || FailedWith(kErrorAccessDenied);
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
        std::error_code error;
        if (host.empty() || !fs::exists(host, error)) {
            FailedWith(kErrorFileNotFound);
        } else if (!fs::is_regular_file(host, error)) {
            FailedWith(kErrorAccessDenied);  // a folder cannot be opened for writing
        } else if (!m_failFlushFragment.empty() && path.find(m_failFlushFragment) != std::wstring::npos) {
            FailedWith(m_failFlushError);
        } else {
            // The file is opened for writing as the Windows call opens it; the host's disk is
            // written only where a test asks for it.
            const FileDescriptor file(open(host.c_str(), O_WRONLY | O_CLOEXEC));
            flushed = file.Get() >= 0 && (!m_flushToHostDisk || fsync(file.Get()) == 0);
            if (!flushed) {
                FailedWith(WindowsErrorOf(errno));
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
    fs::path host = HostPathLocked(sourceList.substr(0, nul));
    std::error_code error;
    if (host.empty() || !IsDrivePath(sourceList) || !fs::exists(host, error)) {
        return kShellNotFound;
    }
    GiveBackBytesLocked(sourceList, host);
    fs::remove_all(host, error);
    return error ? error.value() : 0;
}
