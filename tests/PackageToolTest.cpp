// The package tool as its users run it: what it refuses (naming the file and the problem,
// changing nothing), and that build, list, verify and extract agree with each other.
#include <gtest/gtest.h>

#ifdef QVR_PACK_TOOL_PATH

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fakes/MemoryPackagePlatform.h"
#include "fakes/TestPackages.h"
#include "package/PackageReader.h"

namespace fs = std::filesystem;

namespace {

class PackageToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "qvrpack-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        Write("program.exe", "MZ stand-in program bytes");
    }
    void TearDown() override { fs::remove_all(m_folder); }

    void Write(const std::string& name, const std::string& contents)
    {
        fs::create_directories((m_folder / name).parent_path());
        std::ofstream(m_folder / name, std::ios::binary) << contents;
    }
    std::string ReadText(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Runs the tool in the test folder; returns its exit code, with stdout and stderr kept.
    int Run(const std::string& arguments)
    {
        const std::string command = "cd '" + m_folder.string() + "' && '" QVR_PACK_TOOL_PATH "' " + arguments +
                                    " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        m_out = ReadText(m_folder / "out.txt");
        m_err = ReadText(m_folder / "err.txt");
        fs::remove(m_folder / "out.txt");
        fs::remove(m_folder / "err.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Manifest(const std::string& dataLines, const std::string& firmware = "firmware = FW.XFW | fw.bin")
    {
        return "# test\nflags = 3\nversion = 1.05\n" + firmware + "\n" + dataLines;
    }

    fs::path m_folder;
    std::string m_out;
    std::string m_err;
};

TEST_F(PackageToolTest, BuildRefusesBadManifestsAndChangesNothing)
{
    Write("fw.bin", "firmware");
    Write("a.dat", "data a");
    Write("empty.dat", "");
    std::string many;
    for (int i = 0; i < 48; ++i) {
        many += "data = D" + std::to_string(i) + ".DAT | a.dat\n";
    }
    struct Case {
        std::string manifest;
        std::string expected;  // in the error output
    };
    const std::vector<Case> cases = {
        {Manifest("data = A.DAT | missing.dat\n"), "missing.dat: no such file"},
        {Manifest("data = sub/A.DAT | a.dat\n"), "'sub/A.DAT' is not a plain file name"},
        {Manifest("data = ..\\A.DAT | a.dat\n"), "is not a plain file name"},
        {Manifest("data = .. | a.dat\n"), "'..' is not a plain file name"},
        {Manifest("data = C:A.DAT | a.dat\n"), "is not a plain file name"},
        {Manifest("data = CON | a.dat\n"), "'CON' is not a plain file name"},
        {Manifest("data = nul.txt | a.dat\n"), "is not a plain file name"},
        {Manifest("data = A?.DAT | a.dat\n"), "is not a plain file name"},
        {Manifest("data = \xc3\xa9.DAT | a.dat\n"), "is not a printable ASCII name"},
        {Manifest("data = " + std::string(244, 'N') + " | a.dat\n"), "too long for the unit's 256-unit path"},
        {Manifest("", "firmware = " + std::string(253, 'F') + " | fw.bin"), "too long for the unit's 256-unit path"},
        {Manifest("data = A.DAT | a.dat\ndata = a.dat | a.dat\n"), "'a.dat' is given twice"},
        {Manifest("data = E.DAT | empty.dat\n"), "the file is empty"},
        {Manifest(many), "101 records; a package holds at most 100"},
        {Manifest("", "# no firmware"), "exactly one 'firmware' line"},
        {"version = 1.05\nfirmware = FW.XFW | fw.bin\n", "no 'flags' line"},
        {"flags = 3\nversion = 1\nfirmware = FW.XFW | fw.bin\n", "version '1' is not a positive number"},
        {"flags = x\nversion = 1.05\nfirmware = FW.XFW | fw.bin\n", "flags 'x' is not a decimal integer"},
        {Manifest("colour = blue\n"), "unknown key 'colour'"},
        {Manifest("just text\n"), "manifest.txt:5: expected 'key = value'"},
    };
    Write("out.exe", "previous output");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Write("manifest.txt", c.manifest);
        EXPECT_EQ(Run("build manifest.txt program.exe out.exe"), 1);
        EXPECT_NE(m_err.find(c.expected), std::string::npos) << m_err;
        EXPECT_EQ(ReadText(m_folder / "out.exe"), "previous output");
    }
    // Nothing but the files written here is left in the folder.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(m_folder)) {
        entries += entry.path().filename().string().find(".tmp") != std::string::npos;
    }
    EXPECT_EQ(entries, 0);
}

TEST_F(PackageToolTest, BuildListVerifyExtractAgree)
{
    Write("fw.bin", "firmware image bytes");
    Write("files/a.dat", "data file a, long enough to span blocks");
    Write("b.dat", std::string("binary\0bytes\xff", 13));
    Write("manifest.txt", Manifest("data = A.DAT | files/a.dat\ndata = B.DAT | b.dat\n"));
    ASSERT_EQ(Run("build manifest.txt program.exe out.exe"), 0) << m_err;
    fs::permissions(m_folder / "program.exe", fs::perms::owner_all | fs::perms::group_read);
    ASSERT_EQ(Run("build manifest.txt program.exe out2.exe"), 0) << m_err;
    EXPECT_EQ(fs::status(m_folder / "out2.exe").permissions(), fs::perms::owner_all | fs::perms::group_read)
        << "the output keeps the program's permissions";

    // The package the tool wrote reads back through the program's reader.
    MemoryPackagePlatform platform;
    std::wstring text;
    const std::wstring out = (m_folder / "out.exe").wstring();
    ASSERT_EQ(ReadPackageRecordFromFile(platform, out, 8, text, 0), 0);
    EXPECT_EQ(MemoryPackagePlatform::ReadFileBytes(text), BytesOf(std::string("binary\0bytes\xff", 13)));

    EXPECT_EQ(Run("build manifest.txt out.exe again.exe"), 1);
    EXPECT_NE(m_err.find("out.exe: already carries a package"), std::string::npos) << m_err;
    EXPECT_FALSE(fs::exists(m_folder / "again.exe"));
    EXPECT_EQ(Run("build manifest.txt program.exe program.exe"), 1);
    EXPECT_NE(m_err.find("must be a new file"), std::string::npos) << m_err;
    EXPECT_EQ(Run("build manifest.txt nothere.exe x.exe"), 1);
    EXPECT_NE(m_err.find("nothere.exe: no such file"), std::string::npos) << m_err;

    ASSERT_EQ(Run("list out.exe"), 0) << m_err;
    EXPECT_NE(m_out.find("9 records"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("contents of data file 1"), std::string::npos) << m_out;
    EXPECT_NE(m_out.find("A.DAT"), std::string::npos) << m_out;
    ASSERT_EQ(Run("verify out.exe"), 0) << m_err;
    EXPECT_NE(m_out.find("package OK, 9 records, 3 files"), std::string::npos) << m_out;
    EXPECT_EQ(Run("verify program.exe"), 1);
    EXPECT_NE(m_err.find("program.exe: carries no package"), std::string::npos) << m_err;

    ASSERT_EQ(Run("extract out.exe 4 fw.out"), 0) << m_err;
    EXPECT_EQ(ReadText(m_folder / "fw.out"), "firmware image bytes");
    EXPECT_EQ(Run("extract out.exe 4 fw.out"), 1) << "an existing file is never replaced";
    EXPECT_EQ(Run("extract out.exe 7 x.out"), 0);
    EXPECT_EQ(Run("extract out.exe 70 y.out"), 1);
    EXPECT_NE(m_err.find("package error 110"), std::string::npos) << m_err;

    // Extracting everything gives a folder that rebuilds the very same program file.
    ASSERT_EQ(Run("extract out.exe --all unpacked"), 0) << m_err;
    EXPECT_EQ(ReadText(m_folder / "unpacked/A.DAT"), "data file a, long enough to span blocks");
    ASSERT_EQ(Run("build unpacked/manifest.txt program.exe rebuilt.exe"), 0) << m_err;
    EXPECT_EQ(ReadText(m_folder / "rebuilt.exe"), ReadText(m_folder / "out.exe"));
    EXPECT_EQ(Run("extract out.exe --all unpacked"), 1) << "never over an earlier extraction";
}

TEST_F(PackageToolTest, VerifyAndExtractDistrustPackageNames)
{
    // A package whose data file name would leave the folder: verify reports it and extract
    // refuses before writing anything.
    TestPackage testPackage;
    testPackage.dataFiles = {{"../escape.dat", BytesOf("x")}};
    const auto bytes = MakeProgramWithPackage(testPackage);
    Write("evil.exe", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(Run("verify evil.exe"), 1);
    EXPECT_NE(m_err.find("'../escape.dat' is not a plain file name"), std::string::npos) << m_err;
    EXPECT_EQ(Run("extract evil.exe --all out"), 1);
    EXPECT_FALSE(fs::exists(m_folder / "escape.dat"));
    EXPECT_FALSE(fs::exists(m_folder / "out"));
}

// Stored length of the last record set past the end of the file: the digest (over the plain
// lengths) still matches, but that record's contents can no longer be read.
std::vector<uint8_t> WithLastRecordCutShort(std::vector<uint8_t> bytes)
{
    auto word = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    const uint32_t count = word(bytes.size() - 8);
    size_t head = word(bytes.size() - 4);
    for (uint32_t i = 0; i + 1 < count; ++i) {
        head += 8 + word(head + 4);
    }
    const auto pastEnd = uint32_t(bytes.size() - 8);
    for (int b = 0; b < 4; ++b) {
        bytes[head + 4 + size_t(b)] = uint8_t(pastEnd >> (8 * b));
    }
    return bytes;
}

TEST_F(PackageToolTest, ExtractWritesNothingFromAPackageItCannotTakeWhole)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> program;
        const char* verifyComplaint;
    };
    TestPackage twice;
    twice.dataFiles = {{"A.DAT", BytesOf("one")}, {"a.dat", BytesOf("two")}};
    TestPackage sound;
    sound.dataFiles = {{"A.DAT", BytesOf("one")}, {"B.DAT", BytesOf("two")}};
    const Case cases[] = {
        {"a data name twice, differing in case only", MakeProgramWithPackage(twice),
         "'a.dat' appears twice (names on the unit ignore case)"},
        {"the last record cut short", WithLastRecordCutShort(MakeProgramWithPackage(sound)), "package error 113"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("damaged.exe", std::string(c.program.begin(), c.program.end()));
        EXPECT_EQ(Run("verify damaged.exe"), 1);
        EXPECT_NE(m_err.find(c.verifyComplaint), std::string::npos) << m_err;
        EXPECT_EQ(Run("extract damaged.exe --all unpacked"), 1);
        EXPECT_FALSE(fs::exists(m_folder / "unpacked"));
    }
}

// A signing tool pads the file to a multiple of 8 before its certificate table; the tool
// starts the package on such a boundary, so nothing stands between package and table.
TEST_F(PackageToolTest, SignedProgramsKeepTheirPackageReadable)
{
    Write("fw.bin", "firmware image bytes");
    Write("manifest.txt", Manifest(""));
    // The stand-in program has 25 bytes: the package starts behind 7 zero bytes.
    ASSERT_EQ(Run("build manifest.txt program.exe out.exe"), 0) << m_err;
    EXPECT_NE(m_out.find("at offset 32"), std::string::npos) << m_out;
    const std::string built = ReadText(m_folder / "out.exe");
    EXPECT_EQ(built.size() % 8, 0u);
    EXPECT_EQ(built.substr(0, 32), "MZ stand-in program bytes" + std::string(7, '\0'));

    // The same package behind PE headers, then a certificate table as a signing tool adds it.
    std::vector<uint8_t> program(4096, 0x11);
    PutPeHeaders(program, false);
    Write("pe.exe", std::string(program.begin(), program.end()));
    ASSERT_EQ(Run("build manifest.txt pe.exe unsigned.exe"), 0) << m_err;
    const std::string unsignedText = ReadText(m_folder / "unsigned.exe");
    std::vector<uint8_t> bytes(unsignedText.begin(), unsignedText.end());
    AppendCertificateTable(bytes, false, 1024);
    Write("signed.exe", std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(Run("verify signed.exe"), 0) << m_err;
    EXPECT_NE(m_out.find("package OK, 5 records, 1 files, signed"), std::string::npos) << m_out;
    ASSERT_EQ(Run("list signed.exe"), 0) << m_err;
    EXPECT_NE(m_out.find("signed (certificate table of 1024 bytes at offset " + std::to_string(unsignedText.size()) + ")"),
              std::string::npos)
        << m_out;
    ASSERT_EQ(Run("extract signed.exe 4 fw.out"), 0) << m_err;
    EXPECT_EQ(ReadText(m_folder / "fw.out"), "firmware image bytes");

    // A signed program without a package cannot take one: the signature would no longer cover it.
    std::vector<uint8_t> signedBare = program;
    AppendCertificateTable(signedBare, false, 512);
    Write("signed-bare.exe", std::string(signedBare.begin(), signedBare.end()));
    EXPECT_EQ(Run("build manifest.txt signed-bare.exe x.exe"), 1);
    EXPECT_NE(m_err.find("signed-bare.exe: is signed"), std::string::npos) << m_err;
    EXPECT_FALSE(fs::exists(m_folder / "x.exe"));
}

TEST_F(PackageToolTest, SamplePackageBuildsAndVerifies)
{
    const std::string manifest = std::string(QVR_SOURCE_DIR) + "/samples/package/manifest.txt";
    ASSERT_EQ(Run("build '" + manifest + "' program.exe sample.exe"), 0) << m_err;
    ASSERT_EQ(Run("verify sample.exe"), 0) << m_err;
    EXPECT_NE(m_out.find("49 records, 23 files"), std::string::npos) << m_out;
    ASSERT_EQ(Run("extract sample.exe --all unpacked"), 0) << m_err;
    for (const auto& entry : fs::directory_iterator(m_folder / "unpacked")) {
        if (entry.path().filename() != "manifest.txt") {
            EXPECT_EQ(ReadText(entry.path()).rfind("SAMPLE DATA", 0), 0u) << entry.path();
        }
    }
}

}  // namespace

#endif
