// The Windows log file in a real folder: created with its folder, appended across runs, started
// anew past the limit with the previous file kept, and silent where it cannot be written. Also
// where the log lives and how the system is described.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/DiagnosticsLogWin32.h"
#include "win/FileTestSupport.h"

namespace {

class FixedClock final : public ILogClock {
public:
    std::wstring Timestamp() override { return L"T"; }
};

class DiagnosticsLogWin32Test : public testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        root_ = std::wstring(temp) + L"qvr_log_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(root_.c_str(), nullptr);
        folder_ = root_ + L"\\QVR482TN";
    }
    void TearDown() override
    {
        DeleteFileW((folder_ + L"\\update.log").c_str());
        DeleteFileW((folder_ + L"\\update.1.log").c_str());
        RemoveDirectoryW(folder_.c_str());
        DeleteFileW((root_ + L"\\blocker").c_str());
        RemoveDirectoryW(root_.c_str());
    }

    std::wstring root_;
    std::wstring folder_;
};

TEST_F(DiagnosticsLogWin32Test, CreatesTheFolderAndAppendsAcrossRuns)
{
    FixedClock clock;
    {
        LogStoreWin32 store(folder_);
        LogFileWriter writer(store, clock);
        ASSERT_TRUE(writer.IsWriting());
        writer.Write(L"start program=1.0.6.1");
        writer.Write(L"page step=2 message=114 text=\"接続\"");
    }
    {
        LogStoreWin32 store(folder_);
        LogFileWriter writer(store, clock);
        writer.Write(L"end result=2");
    }
    EXPECT_EQ(ReadWholeFile(folder_ + L"\\update.log"),
              "T start program=1.0.6.1\r\n"
              "T page step=2 message=114 text=\"\xE6\x8E\xA5\xE7\xB6\x9A\"\r\n"
              "T end result=2\r\n");
}

TEST_F(DiagnosticsLogWin32Test, StartsAnewPastTheLimitKeepingThePreviousFile)
{
    FixedClock clock;
    LogStoreWin32 store(folder_);
    // Lines of 10 bytes ("T " + 6 + CRLF) against a limit of 25: two lines to a file.
    LogFileWriter writer(store, clock, 25);
    for (const wchar_t* line : {L"line-1", L"line-2", L"line-3", L"line-4", L"line-5"}) {
        writer.Write(line);
    }
    EXPECT_TRUE(writer.IsWriting());
    EXPECT_EQ(ReadWholeFile(folder_ + L"\\update.1.log"), "T line-3\r\nT line-4\r\n");
    EXPECT_EQ(ReadWholeFile(folder_ + L"\\update.log"), "T line-5\r\n");
}

TEST_F(DiagnosticsLogWin32Test, APreviousFileHeldOpenLeavesTheLinesInTheCurrentOne)
{
    // Support reads update.1.log in a viewer that does not share delete: it cannot be replaced.
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    HANDLE viewer = CreateFileW((folder_ + L"\\update.1.log").c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(viewer, "old\r\n", 5, &written, nullptr));
    FixedClock clock;
    LogStoreWin32 store(folder_);
    LogFileWriter writer(store, clock, 25);
    for (const wchar_t* line : {L"line-1", L"line-2", L"line-3", L"line-4", L"line-5"}) {
        writer.Write(line);
    }
    EXPECT_TRUE(writer.IsWriting()) << "the log stays open past its limit";
    EXPECT_EQ(ReadWholeFile(folder_ + L"\\update.log"), "T line-1\r\nT line-2\r\nT line-3\r\nT line-4\r\nT line-5\r\n");
    CloseHandle(viewer);
    EXPECT_EQ(ReadWholeFile(folder_ + L"\\update.1.log"), "old\r\n");

    // The viewer closed: the next line starts the log anew.
    writer.Write(L"line-6");
    EXPECT_EQ(ReadWholeFile(folder_ + L"\\update.1.log"), "T line-1\r\nT line-2\r\nT line-3\r\nT line-4\r\nT line-5\r\n");
    EXPECT_EQ(ReadWholeFile(folder_ + L"\\update.log"), "T line-6\r\n");
}

// A viewer holds update.log itself without sharing delete: the open with delete access is refused,
// and the lines are written all the same. (Windows then refuses the rename through the handle, so
// the lines go on in update.log past the limit; Wine renames all the same and starts the log
// anew. Either way every line is there, in order.) A later start, the viewer closed, goes on.
TEST_F(DiagnosticsLogWin32Test, TheLogHeldOpenWithoutDeleteSharingIsStillWritten)
{
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    const std::wstring current = folder_ + L"\\update.log";
    const std::wstring previous = folder_ + L"\\update.1.log";
    HANDLE viewer = CreateFileW(current.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    const HANDLE withDelete = CreateFileW(current.c_str(), FILE_APPEND_DATA | DELETE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(withDelete, INVALID_HANDLE_VALUE) << "the viewer does not stop an open with delete access";
    if (withDelete != INVALID_HANDLE_VALUE) {
        CloseHandle(withDelete);
    }
    const auto bothFiles = [&] {
        const std::string kept = ReadWholeFile(previous);
        return (kept == "<missing>" ? std::string() : kept) + ReadWholeFile(current);
    };
    FixedClock clock;
    LogStoreWin32 store(folder_);
    LogFileWriter writer(store, clock, 25);
    for (const wchar_t* line : {L"line-1", L"line-2", L"line-3"}) {
        writer.Write(line);
    }
    EXPECT_TRUE(writer.IsWriting());
    EXPECT_EQ(bothFiles(), "T line-1\r\nT line-2\r\nT line-3\r\n");
    CloseHandle(viewer);

    LogStoreWin32 laterStore(folder_);
    LogFileWriter later(laterStore, clock, 25);
    later.Write(L"line-4");
    EXPECT_TRUE(later.IsWriting());
    EXPECT_EQ(bothFiles(), "T line-1\r\nT line-2\r\nT line-3\r\nT line-4\r\n");
}

TEST_F(DiagnosticsLogWin32Test, TwoWritersShareTheLimitAndNeitherWritesIntoThePreviousFile)
{
    // The demo beside the program, or a second start: two stores on the same update.log.
    FixedClock clock;
    LogStoreWin32 firstStore(folder_);
    LogStoreWin32 secondStore(folder_);
    LogFileWriter first(firstStore, clock, 25);
    LogFileWriter second(secondStore, clock, 25);
    first.Write(L"line-1");
    second.Write(L"line-2");
    first.Write(L"line-3");   // the file is full: started anew
    second.Write(L"line-4");  // the second writer's file is update.1.log by now
    EXPECT_EQ(ReadWholeFile(folder_ + L"\\update.1.log"), "T line-1\r\nT line-2\r\n");
    EXPECT_EQ(ReadWholeFile(folder_ + L"\\update.log"), "T line-3\r\nT line-4\r\n");
    second.Write(L"line-5");  // full again: the second writer starts it anew
    first.Write(L"line-6");
    EXPECT_EQ(ReadWholeFile(folder_ + L"\\update.1.log"), "T line-3\r\nT line-4\r\n");
    EXPECT_EQ(ReadWholeFile(folder_ + L"\\update.log"), "T line-5\r\nT line-6\r\n");
    EXPECT_TRUE(first.IsWriting());
    EXPECT_TRUE(second.IsWriting());
}

TEST_F(DiagnosticsLogWin32Test, TwoWritersStartingAnewAtOnceKeepThePreviousFileAndTheNewLines)
{
    // Both writers found the file full. The first starts it anew and writes its line; the
    // second, which measured before that, starts it anew too: the file it holds has been kept
    // already, and neither the kept file nor the first writer's line may go.
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    LogStoreWin32 first(folder_);
    LogStoreWin32 second(folder_);
    uint64_t size = 0;
    ASSERT_TRUE(first.Open(size));
    ASSERT_TRUE(second.Open(size));
    ASSERT_TRUE(first.Append("full\r\n"));
    ASSERT_TRUE(first.StartAnew());
    ASSERT_TRUE(first.Append("first\r\n"));
    EXPECT_TRUE(second.StartAnew());
    ASSERT_TRUE(second.Append("second\r\n"));
    EXPECT_EQ(ReadWholeFile(folder_ + L"\\update.1.log"), "full\r\n");
    EXPECT_EQ(ReadWholeFile(folder_ + L"\\update.log"), "first\r\nsecond\r\n");
}

TEST_F(DiagnosticsLogWin32Test, TheDemoKeepsItsOwnLogBesideTheProgramsOne)
{
    {
        DiagnosticsLogWin32 program(folder_);
        DiagnosticsLogWin32 demo(folder_, kDemoLogName);
        ASSERT_TRUE(program.IsWriting());
        ASSERT_TRUE(demo.IsWriting());
        program.Write(std::wstring(L"start program=1.0.6.1"));
        demo.Write(std::wstring(L"start demo"));
    }
    const std::string program = ReadWholeFile(folder_ + L"\\update.log");
    const std::string demo = ReadWholeFile(folder_ + L"\\demo.log");
    DeleteFileW((folder_ + L"\\demo.log").c_str());
    EXPECT_NE(program.find("start program=1.0.6.1"), std::string::npos);
    EXPECT_EQ(program.find("start demo"), std::string::npos);
    EXPECT_NE(demo.find("start demo"), std::string::npos);
    EXPECT_EQ(demo.find("start program"), std::string::npos);
}

TEST_F(DiagnosticsLogWin32Test, AFolderThatCannotBeMadeGivesASilentLog)
{
    // A file where the folder should be: neither the folder nor the log can be made.
    HANDLE blocker = CreateFileW((root_ + L"\\blocker").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
    CloseHandle(blocker);
    DiagnosticsLogWin32 log(root_ + L"\\blocker\\QVR482TN");
    EXPECT_FALSE(log.IsWriting());
    log.Write(L"start program=1.0.6.1");
    EXPECT_EQ(GetFileAttributesW((root_ + L"\\blocker\\QVR482TN").c_str()), INVALID_FILE_ATTRIBUTES);
    DiagnosticsLogWin32 noFolder(L"");
    EXPECT_FALSE(noFolder.IsWriting());
}

TEST(DiagnosticsLogWin32Text, Utf16BecomesUtf8WithPairsJoinedAndStrayHalvesReplaced)
{
    // UTF-16 is what the log's texts are here: a character beyond the first plane is a pair.
    EXPECT_EQ(ToUtf8(L"a\U0001F600b"), "a\xF0\x9F\x98\x80" "b");
    std::wstring stray = L"x";
    stray += static_cast<wchar_t>(0xD83D);  // a high half with no low half after it
    stray += L"y";
    stray += static_cast<wchar_t>(0xDE00);  // a low half alone
    EXPECT_EQ(ToUtf8(stray), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
    EXPECT_EQ(ToUtf8(L"\u30c9\u30e9\u30a4\u30d6"), "\xE3\x83\x89\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96");
}

TEST(DiagnosticsLogWin32Place, IsTheQvrFolderOfTheUsersLocalApplicationData)
{
    wchar_t local[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
    EXPECT_EQ(DefaultLogFolder(), std::wstring(local) + L"\\QVR482TN");
}

TEST(DiagnosticsLogWin32Place, DescribesTheRunningWindows)
{
    const SystemDescription system = DescribeWindows();
    EXPECT_NE(system.windowsVersion.find(L'.'), std::wstring::npos) << "major.minor.build";
    // The tests run at 64 bits under this machine's Wine and at 32 bits in the emulated i386
    // PC, whose Windows is 32-bit too; the processor the system reports tells which Windows.
    SYSTEM_INFO native{};
    GetNativeSystemInfo(&native);
    const bool nativeIs64 = native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                            native.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64;
    EXPECT_EQ(system.program64, sizeof(void*) == 8);
    EXPECT_EQ(system.windows64, nativeIs64);
}

TEST(DiagnosticsLogWin32Place, TimestampIsLocalTimeWithItsOffset)
{
    LocalClockWin32 clock;
    const std::wstring stamp = clock.Timestamp();
    // 2026-12-15 10:23:37.123 +01:00
    ASSERT_EQ(stamp.size(), 30u) << std::string(stamp.begin(), stamp.end());
    EXPECT_EQ(stamp[4], L'-');
    EXPECT_EQ(stamp[10], L' ');
    EXPECT_EQ(stamp[19], L'.');
    EXPECT_TRUE(stamp[24] == L'+' || stamp[24] == L'-');
    EXPECT_EQ(stamp[27], L':');
}

}  // namespace
