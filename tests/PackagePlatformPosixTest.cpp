// The POSIX package platform: new temporary files only, unique across threads, and the
// reader on a real program file.
#include "platform/posix/PackagePlatformPosix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fakes/MemoryPackagePlatform.h"
#include "fakes/TestPackages.h"
#include "package/PackageReader.h"

using namespace package_posix;

namespace {

class PackagePlatformPosixTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = WideToUtf8(PosixTemporaryFolder()) + "/qvr-posix-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override
    {
        for (const auto& path : m_made) {
            ::unlink(path.c_str());
        }
        ::rmdir(m_folder.c_str());
    }
    void Track(const std::wstring& path) { m_made.push_back(WideToUtf8(path)); }

    std::string m_folder;
    std::vector<std::string> m_made;
};

TEST_F(PackagePlatformPosixTest, TemporaryFilesAreNewAndNeverTakeOverAFile)
{
    // Occupy the next names the counter could give; they must be skipped, not reused.
    std::wstring probe;
    auto file = CreateNewTemporaryFileIn(Utf8ToWide(m_folder), probe);
    ASSERT_TRUE(file);
    Track(probe);
    file.reset();
    const unsigned next = unsigned(std::stoul(WideToUtf8(probe.substr(probe.rfind(L"__idl") + 5))));
    std::vector<std::string> occupied;
    for (unsigned n = next + 1; n <= next + 20; ++n) {
        occupied.push_back(m_folder + "/__idl" + std::to_string(n));
        const int fd = ::open(occupied.back().c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "keep", 4), 4);
        ::close(fd);
        m_made.push_back(occupied.back());
    }
    std::wstring path;
    auto output = CreateNewTemporaryFileIn(Utf8ToWide(m_folder), path);
    ASSERT_TRUE(output);
    Track(path);
    EXPECT_EQ(std::count(occupied.begin(), occupied.end(), WideToUtf8(path)), 0);
    EXPECT_EQ(output->Write("new", 3), 3u);
    EXPECT_TRUE(output->Close());
    for (const auto& name : occupied) {
        EXPECT_EQ(MemoryPackagePlatform::ReadFileBytes(Utf8ToWide(name)), BytesOf("keep"));
    }
    EXPECT_EQ(MemoryPackagePlatform::ReadFileBytes(path), BytesOf("new"));
}

TEST_F(PackagePlatformPosixTest, TemporaryNamesAreUniqueAcrossThreads)
{
    constexpr int kThreads = 6;
    constexpr int kEach = 40;
    std::vector<std::vector<std::wstring>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::wstring path;
                if (CreateNewTemporaryFileIn(Utf8ToWide(m_folder), path)) {
                    names[size_t(t)].push_back(path);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::wstring> all;
    for (const auto& list : names) {
        EXPECT_EQ(list.size(), size_t(kEach));
        for (const auto& name : list) {
            Track(name);
            all.insert(name);
            EXPECT_EQ(name.substr(Utf8ToWide(m_folder).size()).rfind(L"/__idl", 0), 0u);
        }
    }
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}

TEST_F(PackagePlatformPosixTest, TemporaryFolderFollowsTmpdir)
{
    const char* saved = std::getenv("TMPDIR");
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", m_folder.c_str(), 1);
    PackagePlatformPosix platform;
    std::wstring path;
    auto file = platform.CreateTemporaryFile(path);
    if (saved) {
        ::setenv("TMPDIR", previous.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    ASSERT_TRUE(file);
    Track(path);
    EXPECT_EQ(WideToUtf8(path).rfind(m_folder + "/__idl", 0), 0u);
    EXPECT_TRUE(platform.RemoveFile(path));
    EXPECT_FALSE(platform.RemoveFile(path));
}

TEST_F(PackagePlatformPosixTest, ReaderOnARealProgramFile)
{
    TestPackage testPackage;
    testPackage.dataFiles = {{"DATA01.BIN", BytesOf("data")}};
    const auto bytes = MakeProgramWithPackage(testPackage);
    const std::string program = m_folder + "/program.exe";
    const int fd = ::open(program.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
    m_made.push_back(program);

    PackagePlatformPosix platform;
    std::wstring text;
    EXPECT_EQ(ReadPackageRecordFromFile(platform, Utf8ToWide(program), 1, text, 1), 0);
    EXPECT_EQ(text, L"1.05");
    EXPECT_EQ(ReadPackageRecordFromFile(platform, Utf8ToWide(program), 6, text, 0), 0);
    Track(text);
    EXPECT_EQ(MemoryPackagePlatform::ReadFileBytes(text), BytesOf("data"));
    // The test program itself carries no package.
    EXPECT_NE(platform.ModuleFilePath().find(L"qvr_tests"), std::wstring::npos);
    const int code = ReadPackageRecord(platform, 0, text, 1);
    EXPECT_GE(code, 101);
    EXPECT_LE(code, 109);
}

TEST(PackagePlatformPosixText, ConversionsAreTotal)
{
    const std::wstring wide = {L'A', wchar_t(0xe9), wchar_t(0x30c7), wchar_t(0x1f600)};
    EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
    EXPECT_EQ(Utf8ToWide("\xff" "A\xc3"), std::wstring({wchar_t(0xfffd), L'A', wchar_t(0xfffd)}));
    EXPECT_EQ(Latin1ToWide("A\xe9\x80\xff", 4), std::wstring({L'A', wchar_t(0xe9), wchar_t(0x80), wchar_t(0xff)}));
}

}  // namespace
