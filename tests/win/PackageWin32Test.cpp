// The package platform on Windows services: the reader on the built program with its sample
// package, the program's own module path, and the temporary-file service.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "package/PackageReader.h"
#include "package/PackageTable.h"
#include "platform/win32/PackagePlatformWin32.h"
#include "platform/win32/ProgramFileWin32.h"

namespace {

// QVR_BUILD_DIR comes from CTest as a host path; Wine shows the host's root as Z:.
std::wstring BuiltProgram()
{
    // An unset or empty variable gives length 0. A value too long for the buffer gives the size it
    // would need, so 1024 or more means nothing usable was copied. Both cases return an empty
    // path, which the caller asserts on.
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(L"QVR_BUILD_DIR", value, 1024);
    if (length == 0 || length >= 1024) {
        return std::wstring();
    }
    std::wstring folder(value, length);
    // The length check above guarantees a first character here. The drive goes on before the
    // slashes are turned, so "/b/out" becomes "Z:/b/out" and then "Z:\b\out".
    if (folder[0] == L'/') {
        folder = L"Z:" + folder;
    }
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    return folder + L"\\QVR482TN.exe";
}

// An unopenable file and an empty one both give an empty string, so the tests compare with
// expected contents instead of testing for emptiness.
std::string ReadAll(const std::wstring& path)
{
    std::string bytes;
    // Sharing is for reading alone: the open fails while somebody still holds the file for
    // writing. A writer has to close its handle before its output is checked here.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char chunk[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with a count of 0, so the count ends the loop as
    // well as a failure does.
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
        bytes.append(chunk, got);
    }
    CloseHandle(file);
    return bytes;
}

// GetTempPathW ends its answer with a backslash, which is why the tests append file names to this
// directly. MAX_PATH + 1 is the longest length it can return.
std::wstring TempFolder()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, length);
}

TEST(PackageWin32, ReadsTheSamplePackageOfTheBuiltProgram)
{
    const std::wstring program = BuiltProgram();
    ASSERT_FALSE(program.empty()) << "QVR_BUILD_DIR is not set";
    PackagePlatformWin32 platform;
    PackageTable table;
    ASSERT_EQ(ReadPackageTable(platform, program, table), 0);
    // The walk over the records has to stop exactly 40 bytes before the end of the file. The cast
    // makes the subtraction signed, so a size below 40 would go negative rather than wrap.
    EXPECT_EQ(table.walkEnd, int64_t(table.fileSize) - 40);

    const std::pair<int, std::wstring> texts[] = {{0, L"3"}, {1, L"1.05"}, {2, L"23"}, {3, L"QVR482TN.XFW"}};
    for (const auto& [index, expected] : texts) {
        // A fresh string for each record keeps the previous text from passing for the current one.
        std::wstring text;
        EXPECT_EQ(ReadPackageRecordFromFile(platform, program, index, text, kRecordTextMode), 0);
        EXPECT_EQ(text, expected);
    }
    std::wstring path = L"untouched";
    // In file mode the string receives the path of a temporary file holding the record, not the
    // record itself. The assertion stops the test on failure, so the checks and the removal below
    // work on a real path.
    ASSERT_EQ(ReadPackageRecordFromFile(platform, program, 4, path, kRecordFileMode), 0);
    // rfind with position 0 can match at the start alone, which makes it a "starts with" test; a
    // match gives 0.
    EXPECT_EQ(path.rfind(TempFolder() + L"__idl", 0), 0u);
    EXPECT_EQ(ReadAll(path).rfind("SAMPLE DATA", 0), 0u);
    EXPECT_TRUE(platform.RemoveFile(path));
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);

    std::wstring text = L"untouched";
    // The sample has no record 49: the reader answers 110 and must leave the caller's string as it
    // was.
    EXPECT_EQ(ReadPackageRecordFromFile(platform, program, 49, text, kRecordTextMode), 110);
    EXPECT_EQ(text, L"untouched");
}

TEST(PackageWin32, ModulePathIsTheRunningProgram)
{
    PackagePlatformWin32 platform;
    const std::wstring own = platform.ModuleFilePath();
    wchar_t expected[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, expected, MAX_PATH);
    EXPECT_EQ(own, std::wstring(expected, length));
    uint64_t size = 0;
    ASSERT_TRUE(platform.FileSize(own, size));
    EXPECT_GT(size, 0u);
    // The test program carries no package: the reader fails before any record is delivered.
    std::wstring text = L"untouched";
    const int code = ReadPackageRecord(platform, 0, text, kRecordTextMode);
    // Which code comes back depends on where the reader gives up on this file, so the whole range
    // 101 to 109 is accepted. 110, the answer for the absent record 49 above, lies outside it.
    EXPECT_GE(code, 101);
    EXPECT_LE(code, 109);
    EXPECT_EQ(text, L"untouched");
}

// GetModuleFileNameW as Windows answers for the program itself when its path is `g_modulePath`:
// a path that does not fit is cut to the buffer, terminated, and the buffer's size returned.
std::wstring g_modulePath;

DWORD WINAPI ModuleFileNameOfLongPath(HMODULE module, LPWSTR buffer, DWORD size)
{
    EXPECT_EQ(module, nullptr);
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs a place too, hence "less than": 519 characters fit a buffer of 520 and
    // return 519, while 520 characters are cut to 519 and return 520.
    if (g_modulePath.size() < size) {
        std::copy(g_modulePath.begin(), g_modulePath.end(), buffer);
        buffer[g_modulePath.size()] = L'\0';
        return DWORD(g_modulePath.size());
    }
    std::copy_n(g_modulePath.begin(), size - 1, buffer);
    buffer[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

TEST(PackageWin32, ProgramPathIsWholeAtEveryLength)
{
    EXPECT_EQ(RunningProgramPath(), PackagePlatformWin32().ModuleFilePath());
    // Around MAX_PATH and the buffer's later sizes (520, 1040): a path that fills the buffer
    // exactly has been cut.
    for (const size_t length : {size_t(40), size_t(MAX_PATH - 1), size_t(MAX_PATH), size_t(MAX_PATH + 1),
                                size_t(2 * MAX_PATH), size_t(4 * MAX_PATH), size_t(32767)}) {
        SCOPED_TRACE(length);
        g_modulePath = L"\\\\?\\C:\\";
        // The prefix has 7 characters and the program name with its backslash 13. For a length of
        // 40 the loop fills up to 27, adding 20 characters, and the name completes the 40.
        for (size_t i = 0; g_modulePath.size() < length - 13; ++i) {
            // The letters run in a cycle, so a shifted or partly copied path differs from the
            // right one. A backslash at each hundredth place keeps the folder names to 99 letters.
            g_modulePath += (i % 100 == 99) ? L'\\' : wchar_t(L'a' + i % 26);
        }
        g_modulePath += L"\\QVR482TN.exe";
        ASSERT_EQ(g_modulePath.size(), length);
        const std::wstring path = RunningProgramPath(&ModuleFileNameOfLongPath);
        EXPECT_EQ(path.size(), length);
        // Compared inside EXPECT_TRUE so that a failure does not print two paths of up to 32767
        // characters.
        EXPECT_TRUE(path == g_modulePath) << "another path of the same length";
    }
    // Past the longest path Windows has, even with the last buffer full: none rather than a
    // cut-off one.
    g_modulePath.assign(40000, L'a');
    EXPECT_EQ(RunningProgramPath(&ModuleFileNameOfLongPath).size(), 0u);
}

TEST(PackageWin32, InputFileSeeksLikeAStream)
{
    PackagePlatformWin32 platform;
    // The running test program serves as the input: it is sure to exist, and as a Windows
    // executable it begins with "MZ".
    auto file = platform.OpenForReading(platform.ModuleFilePath());
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->Seek(-1, IInputFile::Origin::Begin));
    ASSERT_TRUE(file->Seek(0, IInputFile::Origin::Begin));
    char mz[2] = {};
    EXPECT_EQ(file->Read(mz, 2), 2u);
    EXPECT_EQ(std::string(mz, 2), "MZ");
    EXPECT_EQ(file->Tell(), 2);
    // One byte before the end, a request for 8 bytes must deliver the single one left and say so.
    ASSERT_TRUE(file->Seek(-1, IInputFile::Origin::End));
    char tail[8];
    EXPECT_EQ(file->Read(tail, sizeof(tail)), 1u);
    // Moving past the end is allowed, unlike moving before the beginning; the read there just
    // delivers nothing.
    EXPECT_TRUE(file->Seek(100, IInputFile::Origin::End));
    EXPECT_EQ(file->Read(tail, sizeof(tail)), 0u);
    EXPECT_FALSE(platform.OpenForReading(L"C:\\no\\such\\file.exe"));
}

TEST(PackageWin32, TemporaryFilesAreNewUniqueAndNeverTakeOverAFile)
{
    PackagePlatformWin32 platform;
    std::wstring probe;
    auto first = platform.CreateTemporaryFile(probe);
    ASSERT_TRUE(first);
    // Letting go of the output leaves the file on disk. Its name stays taken, and it is removed
    // with the others at the end.
    first.reset();
    ASSERT_EQ(probe.rfind(TempFolder() + L"__idl", 0), 0u);
    // The last "__idl" is searched for, so a temp folder with the same text in its name does no
    // harm; 5 is the length of that text. What follows is read as a decimal number.
    const unsigned next = unsigned(std::stoul(probe.substr(probe.rfind(L"__idl") + 5)));

    // Occupy the next names: they are skipped and keep their contents.
    std::vector<std::wstring> occupied;
    for (unsigned n = next + 1; n <= next + 10; ++n) {
        occupied.push_back(TempFolder() + L"__idl" + std::to_wstring(n));
        // Closed again right after writing, so it is the existence of the file that blocks the
        // name, not an open handle.
        const HANDLE h = CreateFileW(occupied.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        WriteFile(h, "keep", 4, &put, nullptr);
        CloseHandle(h);
    }
    std::wstring path;
    auto output = platform.CreateTemporaryFile(path);
    ASSERT_TRUE(output);
    EXPECT_EQ(std::count(occupied.begin(), occupied.end(), path), 0);
    EXPECT_EQ(output->Write("new", 3), 3u);
    // Must come before ReadAll, which cannot open a file still held for writing.
    EXPECT_TRUE(output->Close());
    EXPECT_EQ(ReadAll(path), "new");
    for (const auto& name : occupied) {
        EXPECT_EQ(ReadAll(name), "keep");
        DeleteFileW(name.c_str());
    }

    // Concurrent callers get different files.
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    // One list per thread, created before the threads start: each thread appends to its own, so no
    // lock is needed and the outer vector does not move.
    std::vector<std::vector<std::wstring>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::wstring made;
                // The returned file is closed when the if statement ends, so no handle stands in
                // the way of the removal below. A failed creation is not reported in the thread;
                // it shows later as a list shorter than 25.
                if (platform.CreateTemporaryFile(made)) {
                    names[size_t(t)].push_back(made);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // A set drops duplicates, so the total of 4 * 25 + 2 = 102 is reached only if no name was
    // handed out twice, the two earlier ones included.
    std::set<std::wstring> all{probe, path};
    for (const auto& list : names) {
        EXPECT_EQ(list.size(), size_t(kEach));
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), size_t(kThreads * kEach + 2));
    for (const auto& name : all) {
        EXPECT_TRUE(platform.RemoveFile(name));
    }
}

TEST(PackageWin32, AnsiTextsConvert)
{
    PackagePlatformWin32 platform;
    // The lengths leave out the terminator, and the result must not contain one either. A length
    // of 0 gives an empty string.
    EXPECT_EQ(platform.AnsiToWide("QVR482TN.XFW", 12), L"QVR482TN.XFW");
    EXPECT_EQ(platform.AnsiToWide("1.05", 4), L"1.05");
    EXPECT_EQ(platform.AnsiToWide("", 0), L"");
}

}  // namespace
