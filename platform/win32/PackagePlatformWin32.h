#pragma once
// The package platform on Windows: the program's own module file, file input through
// kernel handles, new temporary files in the user's temporary folder, and record texts
// converted from the calling thread's ANSI code page.
#include <string>

#include "platform/PackagePlatform.h"

class PackagePlatformWin32 : public IPackagePlatform {
public:
    std::wstring ModuleFilePath() override;
    bool FileSize(const std::wstring& path, uint64_t& size) override;
    std::unique_ptr<IInputFile> OpenForReading(const std::wstring& path) override;
    // "<GetTempPathW>__idl<number>", created with CREATE_NEW: an existing file is never
    // opened; the number comes from a process-wide counter and skips names in use.
    std::unique_ptr<IOutputFile> CreateTemporaryFile(std::wstring& path) override;
    bool RemoveFile(const std::wstring& path) override;
    // MultiByteToWideChar with CP_THREAD_ACP and no flags.
    std::wstring AnsiToWide(const char* bytes, size_t length) override;
};
