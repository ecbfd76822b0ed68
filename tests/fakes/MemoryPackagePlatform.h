#pragma once
// The package platform over a program file held in memory. Temporary files are real files
// in a fresh folder of this object's own, removed with the object. Thread-safe, so workers
// may read the package while a test thread changes the setup.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PackagePlatform.h"

class MemoryPackagePlatform : public IPackagePlatform {
public:
    // The path ModuleFilePath reports; only this path is served from memory, any other path
    // is a real file.
    static constexpr const wchar_t* kProgramPath = L"/memory/QVR482TN.exe";

    explicit MemoryPackagePlatform(std::vector<uint8_t> programFile = {});
    ~MemoryPackagePlatform() override;
    MemoryPackagePlatform(const MemoryPackagePlatform&) = delete;
    MemoryPackagePlatform& operator=(const MemoryPackagePlatform&) = delete;

    void SetProgramFile(std::vector<uint8_t> bytes);
    std::vector<uint8_t> ProgramFile() const;

    // Opening the program file fails (the reader's code 101).
    void SetOpenFails(bool fails);
    // Called before every seek on an open program file with that open file's own bytes: the
    // hook may change them (a file that changes under the reader) and returns false to make
    // the seek fail. Each open file starts from the program file as it is at the open.
    using SeekHook = std::function<bool(IInputFile::Origin origin, int64_t offset, std::vector<uint8_t>& bytes)>;
    void SetSeekHook(SeekHook hook);
    // Creating a temporary file fails (114); writes to temporary files write nothing (115).
    void SetTemporaryCreateFails(bool fails);
    void SetTemporaryWritesFail(bool fail);
    // Each temporary file takes at most this many bytes; later writes stop short (a full disk).
    void SetTemporaryWriteLimit(size_t bytes);

    const std::wstring& TemporaryFolder() const { return m_temporaryFolder; }
    // Full paths of the files now in the temporary folder, sorted.
    std::vector<std::wstring> TemporaryFiles() const;
    // Program files and temporary files that are open right now.
    int OpenFileCount() const { return m_openFiles.load(); }

    // Bytes of a real file; empty when it cannot be read.
    static std::vector<uint8_t> ReadFileBytes(const std::wstring& path);

    std::wstring ModuleFilePath() override;
    bool FileSize(const std::wstring& path, uint64_t& size) override;
    std::unique_ptr<IInputFile> OpenForReading(const std::wstring& path) override;
    std::unique_ptr<IOutputFile> CreateTemporaryFile(std::wstring& path) override;
    bool RemoveFile(const std::wstring& path) override;
    // Like the POSIX platform: each byte is one ISO-8859-1 character.
    std::wstring AnsiToWide(const char* bytes, size_t length) override;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const std::vector<uint8_t>> m_program;
    bool m_openFails = false;
    SeekHook m_seekHook;
    bool m_createFails = false;
    bool m_writesFail = false;
    size_t m_writeLimit = SIZE_MAX;
    std::wstring m_temporaryFolder;
    std::atomic<int> m_openFiles{0};
};
