/*
 * Serves one program file from memory and passes other paths to real files, with switches that
 * make opening, seeking, creating and writing fail on demand. Setters and opens meet under
 * m_mutex, and an opened file takes its settings at that moment, so later changes affect later
 * opens only. The program bytes are never edited in place but replaced as a whole, which lets
 * readers share them without a lock. Program readers and temporary writers count themselves in an
 * atomic owned by the platform, so they must be destroyed before it.
 */
#include "fakes/MemoryPackagePlatform.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/PackagePlatformPosix.h"

using namespace package_posix;

namespace {

// Reads from one of two sources: the vector shared with the platform, or, when there is a hook, a
// private copy. The copy keeps the hook's edits away from the platform and from other open
// readers.
class MemoryInputFile : public IInputFile {
public:
    MemoryInputFile(std::shared_ptr<const std::vector<uint8_t>> shared, MemoryPackagePlatform::SeekHook hook,
                    std::atomic<int>& openFiles)
        : m_hook(std::move(hook)), m_openFiles(openFiles)
    {
        if (m_hook) {
            m_own = *shared;  // the hook may change this open file's bytes
        } else {
            m_shared = std::move(shared);
        }
        ++m_openFiles;
    }
    ~MemoryInputFile() override { --m_openFiles; }
    MemoryInputFile(const MemoryInputFile&) = delete;
    MemoryInputFile& operator=(const MemoryInputFile&) = delete;

    bool Seek(int64_t offset, Origin origin) override
    {
        // The hook runs before the base is worked out, so a seek from the end uses the size the
        // hook left. If it refuses, the position stays, but its changes to the bytes remain.
        if (m_hook && !m_hook(origin, offset, m_own)) {
            return false;
        }
        // With 100 bytes, -20 from the end gives 80, while -120 gives -20 and fails without moving
        // the position.
        const int64_t base = origin == Origin::Begin ? 0 : origin == Origin::Current ? m_position : int64_t(Bytes().size());
        const int64_t target = base + offset;
        if (target < 0) {
            return false;  // like fseek: before the start fails, beyond the end does not
        }
        m_position = target;
        return true;
    }

    int64_t Tell() override { return m_position; }

    size_t Read(void* buffer, size_t size) override
    {
        const auto& bytes = Bytes();
        // Seek allows positions beyond the end. Without this check the subtraction below would
        // wrap round in size_t and the copy would read outside the data.
        if (m_position >= int64_t(bytes.size())) {
            return 0;
        }
        const size_t count = std::min(size, bytes.size() - size_t(m_position));
        std::memcpy(buffer, bytes.data() + m_position, count);
        m_position += int64_t(count);
        return count;
    }

private:
    const std::vector<uint8_t>& Bytes() const { return m_shared ? *m_shared : m_own; }

    std::shared_ptr<const std::vector<uint8_t>> m_shared;
    std::vector<uint8_t> m_own;
    MemoryPackagePlatform::SeekHook m_hook;
    std::atomic<int>& m_openFiles;
    int64_t m_position = 0;
};

// A real temporary file that can be told to write nothing, and that counts as open.
class CountedOutputFile : public IOutputFile {
public:
    CountedOutputFile(std::unique_ptr<IOutputFile> file, size_t limit, std::atomic<int>& openFiles)
        : m_file(std::move(file)), m_room(limit), m_openFiles(openFiles)
    {
        ++m_openFiles;
    }
    ~CountedOutputFile() override { Close(); }
    CountedOutputFile(const CountedOutputFile&) = delete;
    CountedOutputFile& operator=(const CountedOutputFile&) = delete;

    size_t Write(const void* data, size_t size) override
    {
        // m_room is what remains of the limit, lowered by what the real file accepted. With a
        // limit of 10, two writes of 6 bytes take 6 and then 4, and later ones take 0.
        const size_t written = m_file->Write(data, std::min(size, m_room));
        m_room -= written;
        return written;
    }

    bool Close() override
    {
        // The destructor calls Close again after an explicit one; this keeps the file from being
        // counted down twice and repeats the first result.
        if (!m_open) {
            return m_closedOk;
        }
        m_open = false;
        --m_openFiles;
        m_closedOk = m_file->Close();
        return m_closedOk;
    }

private:
    std::unique_ptr<IOutputFile> m_file;
    size_t m_room;
    std::atomic<int>& m_openFiles;
    bool m_open = true;
    bool m_closedOk = false;
};

// Works from the inside out because rmdir refuses a folder that still has entries. Errors are
// ignored, as the caller is a destructor with nowhere to report them.
void RemoveTree(const std::string& path)
{
    if (DIR* directory = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string child = path + "/" + name;
            struct stat status {};
            // lstat does not follow links, so a symbolic link to a folder is itself unlinked and
            // the folder it points to keeps its contents.
            if (::lstat(child.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                RemoveTree(child);
            } else {
                ::unlink(child.c_str());
            }
        }
        ::closedir(directory);
    }
    ::rmdir(path.c_str());
}

}  // namespace

MemoryPackagePlatform::MemoryPackagePlatform(std::vector<uint8_t> programFile)
    : m_program(std::make_shared<const std::vector<uint8_t>>(std::move(programFile)))
{
    std::string pattern = WideToUtf8(PosixTemporaryFolder()) + "/qvr-package-test-XXXXXX";
    // mkdtemp writes the final name over the X characters in place, so the pattern then holds the
    // real path. On failure the member stays empty, which makes CreateTemporaryFile return null
    // and the destructor remove nothing.
    if (::mkdtemp(pattern.data()) != nullptr) {
        m_temporaryFolder = Utf8ToWide(pattern);
    }
}

MemoryPackagePlatform::~MemoryPackagePlatform()
{
    if (!m_temporaryFolder.empty()) {
        RemoveTree(WideToUtf8(m_temporaryFolder));
    }
}

void MemoryPackagePlatform::SetProgramFile(std::vector<uint8_t> bytes)
{
    auto program = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    std::lock_guard<std::mutex> lock(m_mutex);
    // Readers opened earlier hold their own shared_ptr, so the old bytes live on until the last of
    // them is gone.
    m_program = std::move(program);
}

std::vector<uint8_t> MemoryPackagePlatform::ProgramFile() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return *m_program;
}

void MemoryPackagePlatform::SetOpenFails(bool fails)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFails = fails;
}

void MemoryPackagePlatform::SetSeekHook(SeekHook hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seekHook = std::move(hook);
}

void MemoryPackagePlatform::SetTemporaryCreateFails(bool fails)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_createFails = fails;
}

void MemoryPackagePlatform::SetTemporaryWritesFail(bool fail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writesFail = fail;
}

void MemoryPackagePlatform::SetTemporaryWriteLimit(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_writeLimit = bytes;
}

std::vector<std::wstring> MemoryPackagePlatform::TemporaryFiles() const
{
    std::vector<std::wstring> files;
    if (DIR* directory = ::opendir(WideToUtf8(m_temporaryFolder).c_str())) {
        while (const dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                files.push_back(m_temporaryFolder + L"/" + Utf8ToWide(name));
            }
        }
        ::closedir(directory);
    }
    // readdir promises no order, so sorting gives tests a list they can compare.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> MemoryPackagePlatform::ReadFileBytes(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    auto file = OpenPosixInputFile(path);
    if (!file) {
        return bytes;
    }
    uint8_t chunk[65536];
    size_t got = 0;
    // Only the bytes actually read are appended: a file of 70000 bytes may come as 65536 and then
    // 4464. An empty file gives the same empty result as one that cannot be opened.
    while ((got = file->Read(chunk, sizeof(chunk))) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

std::wstring MemoryPackagePlatform::ModuleFilePath()
{
    return kProgramPath;
}

bool MemoryPackagePlatform::FileSize(const std::wstring& path, uint64_t& size)
{
    // Real files need no lock, since m_program is the only shared state used here. On failure
    // `size` is left unchanged.
    if (path != kProgramPath) {
        struct stat status {};
        if (::stat(WideToUtf8(path).c_str(), &status) != 0) {
            return false;
        }
        size = uint64_t(status.st_size);
        return true;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    size = m_program->size();
    return true;
}

std::unique_ptr<IInputFile> MemoryPackagePlatform::OpenForReading(const std::wstring& path)
{
    if (path != kProgramPath) {
        return OpenPosixInputFile(path);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // The switch covers the program path alone; FileSize still succeeds for it, and real files
    // open as usual.
    if (m_openFails) {
        return nullptr;
    }
    // The reader gets its own copy of the hook and calls it without holding m_mutex, so a hook may
    // call this platform's setters. Readers on several threads can run their copies at once, so
    // state the hook captures by reference needs its own protection.
    return std::make_unique<MemoryInputFile>(m_program, m_seekHook, m_openFiles);
}

std::unique_ptr<IOutputFile> MemoryPackagePlatform::CreateTemporaryFile(std::wstring& path)
{
    size_t limit = 0;
    {
        // The lock ends with this block, before the disk is touched. The folder name can be read
        // outside it because only the constructor sets it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_createFails || m_temporaryFolder.empty()) {
            return nullptr;
        }
        // The failure switch outranks the limit and acts as a limit of 0: the file is still
        // created, but stays empty.
        limit = m_writesFail ? 0 : m_writeLimit;
    }
    auto file = CreateNewTemporaryFileIn(m_temporaryFolder, path);
    if (!file) {
        return nullptr;
    }
    return std::make_unique<CountedOutputFile>(std::move(file), limit, m_openFiles);
}

bool MemoryPackagePlatform::RemoveFile(const std::wstring& path)
{
    // The program path has no special case here: the call goes to the real file system, and the
    // bytes in memory stay.
    return ::unlink(WideToUtf8(path).c_str()) == 0;
}

std::wstring MemoryPackagePlatform::AnsiToWide(const char* bytes, size_t length)
{
    return Latin1ToWide(bytes, length);
}
