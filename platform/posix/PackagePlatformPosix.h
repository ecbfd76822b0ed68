#pragma once
// The package platform on POSIX systems (the native test build and the package tool).
// Paths are UTF-8 on the file system and UTF-16/32 wide strings in the program.
#include <string>

#include "platform/PackagePlatform.h"

namespace package_posix {

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);

// Record texts on POSIX: each byte is one character of ISO-8859-1 (bytes below 0x80 are
// ASCII, the others U+0080..U+00FF). Total, so no record text can fail to convert.
std::wstring Latin1ToWide(const char* bytes, size_t length);

std::unique_ptr<IInputFile> OpenPosixInputFile(const std::wstring& path);

// Creates a new file "<folder>/__idl<number>" exclusively (O_EXCL), never reusing an
// existing file; the number comes from a process-wide counter and skips names in use.
std::unique_ptr<IOutputFile> CreateNewTemporaryFileIn(const std::wstring& folder, std::wstring& path);

// $TMPDIR when set and not empty, otherwise /tmp.
std::wstring PosixTemporaryFolder();

}  // namespace package_posix

class PackagePlatformPosix : public IPackagePlatform {
public:
    std::wstring ModuleFilePath() override;
    bool FileSize(const std::wstring& path, uint64_t& size) override;
    std::unique_ptr<IInputFile> OpenForReading(const std::wstring& path) override;
    std::unique_ptr<IOutputFile> CreateTemporaryFile(std::wstring& path) override;
    bool RemoveFile(const std::wstring& path) override;
    std::wstring AnsiToWide(const char* bytes, size_t length) override;
};
