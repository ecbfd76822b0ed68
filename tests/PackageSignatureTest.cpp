// Signed programs: a certificate table behind the package, named by the PE security directory.
// A sound table hides nothing (every damage to the package gives the code it gives unsigned);
// a damaged directory counts as no signature; nothing is read outside the file or its buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fakes/MemoryPackagePlatform.h"
#include "fakes/TestPackages.h"
#include "package/PackageFormat.h"
#include "package/PackageReader.h"
#include "package/PackageTable.h"
#include "package/SignedProgram.h"

namespace {

constexpr size_t P = kTestProgramSize;

std::vector<uint8_t> UnsignedProgram(bool plus)
{
    TestPackage testPackage;
    testPackage.firmware = {"QVR482TN.XFW", BytesOf("firmware image of the signed program")};
    testPackage.dataFiles = {{"DATA01.BIN", BytesOf("data file one")}, {"LAST.BIN", BytesOf("the last record")}};
    auto file = MakeProgramWithPackage(testPackage);
    PutPeHeaders(file, plus);
    return file;
}

std::vector<size_t> HeadOffsets(const std::vector<uint8_t>& file, size_t packageEnd)
{
    std::vector<size_t> heads;
    size_t position = WordAt(file, packageEnd - 4);
    for (uint32_t i = 0, count = WordAt(file, packageEnd - 8); i < count; ++i) {
        heads.push_back(position);
        position += 8 + WordAt(file, position + 4);
    }
    return heads;
}

struct Read {
    int code;
    std::wstring text;
};

Read ReadFrom(const std::vector<uint8_t>& file, int index, int mode)
{
    MemoryPackagePlatform platform(file);
    Read result{0, L"untouched"};
    result.code = ReadPackageRecord(platform, index, result.text, mode);
    EXPECT_EQ(platform.OpenFileCount(), 0);
    if (result.code == 0 && mode != kRecordTextMode) {
        const auto bytes = MemoryPackagePlatform::ReadFileBytes(result.text);
        result.text.assign(bytes.begin(), bytes.end());
    }
    return result;
}

// A damage to the package, made on the program while it ends with its package (`end`).
struct PackageDamage {
    const char* name;
    std::function<void(std::vector<uint8_t>& file, size_t end)> damage;
    int index;
    int mode;
    int expected;
};

const std::vector<PackageDamage>& PackageDamages()
{
    static const std::vector<PackageDamage> damages = {
        {"none, text", [](auto&, size_t) {}, 1, kRecordTextMode, 0},
        {"none, file", [](auto&, size_t) {}, 4, kRecordFileMode, 0},
        {"offset 0", [](auto& f, size_t end) { PutWord(f, end - 4, 0); }, 0, 1, 103},
        {"offset one beyond the package's end", [](auto& f, size_t end) { PutWord(f, end - 4, uint32_t(end + 1)); },
         0, 1, 103},
        {"101 records", [](auto& f, size_t end) { PutWord(f, end - 8, 101); }, 0, 1, 105},
        {"plain length one beyond the package's end",
         [](auto& f, size_t end) { PutWord(f, HeadOffsets(f, end)[2], uint32_t(end + 1)); }, 0, 1, 107},
        {"stored length one beyond the package's end",
         [](auto& f, size_t end) { PutWord(f, HeadOffsets(f, end)[2] + 4, uint32_t(end + 1)); }, 0, 1, 108},
        {"digest changed", [](auto& f, size_t end) { f[end - 40] ^= 1; }, 0, 1, 109},
        {"index equal to the count", [](auto&, size_t) {}, 9, 1, 110},
        {"last record runs 8 bytes past the package's end",
         [](auto& f, size_t end) {
             const size_t head = HeadOffsets(f, end)[8];
             PutWord(f, head + 4, uint32_t(end - head));
         },
         8, 0, 113},
    };
    return damages;
}

TEST(PackageSignatureTest, SignedProgramReadsLikeTheUnsignedOneForEveryDamage)
{
    for (const bool plus : {false, true}) {
        for (const auto& d : PackageDamages()) {
            SCOPED_TRACE(std::string(plus ? "PE32+, " : "PE32, ") + d.name);
            auto unsignedFile = UnsignedProgram(plus);
            d.damage(unsignedFile, unsignedFile.size());
            auto signedFile = unsignedFile;
            AppendCertificateTable(signedFile, plus);

            const Read before = ReadFrom(unsignedFile, d.index, d.mode);
            const Read after = ReadFrom(signedFile, d.index, d.mode);
            EXPECT_EQ(before.code, d.expected);
            EXPECT_EQ(after.code, d.expected);
            EXPECT_EQ(after.text, before.text);
        }
    }
}

TEST(PackageSignatureTest, TheTableAndItsSizeAreFoundOnlyWhereTheyEndTheFile)
{
    auto file = UnsignedProgram(false);
    const auto packageEnd = uint32_t(file.size());
    AppendCertificateTable(file, false, 2048);
    MemoryPackagePlatform platform(file);
    PackageTable table;
    ASSERT_EQ(ReadPackageTable(platform, platform.ModuleFilePath(), table), 0);
    EXPECT_EQ(table.certificateTableSize, 2048u);
    EXPECT_EQ(table.fileSize, packageEnd);
    EXPECT_EQ(table.walkEnd, int64_t(packageEnd) - 40);
    EXPECT_EQ(table.packageOffset, P);

    // A span never reads into the table, whatever is asked.
    auto input = platform.OpenForReading(platform.ModuleFilePath());
    PackageSpanFile span(*input, uint32_t(file.size()));
    ASSERT_EQ(span.PackageEnd(), packageEnd);
    std::vector<uint8_t> bytes(64);
    ASSERT_TRUE(span.Seek(-8, IInputFile::Origin::End));
    EXPECT_EQ(span.Read(bytes.data(), bytes.size()), 8u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 8, file.begin() + packageEnd - 8));
    ASSERT_TRUE(span.Seek(packageEnd + 16, IInputFile::Origin::Begin));
    EXPECT_EQ(span.Read(bytes.data(), bytes.size()), 0u);
}

// A damaged security directory or damaged headers: (directory offset, directory size) or a
// change of the headers, given the file size and the sound table's offset and size.
struct DirectoryDamage {
    const char* name;
    // What the program's own signature check reads of the damaged headers.
    SecurityDirectory::Kind kind;
    std::function<void(std::vector<uint8_t>& file, bool plus, uint32_t tableOffset, uint32_t tableSize)> damage;
};

void PutDirectory(std::vector<uint8_t>& file, bool plus, uint32_t offset, uint32_t size)
{
    PutWord(file, SecurityDirectoryAt(plus), offset);
    PutWord(file, SecurityDirectoryAt(plus) + 4, size);
}

const std::vector<DirectoryDamage>& DirectoryDamages()
{
    static const std::vector<DirectoryDamage> damages = {
        {"table beyond the end of the file", SecurityDirectory::Kind::Elsewhere,
         [](auto& f, bool plus, uint32_t, uint32_t size) { PutDirectory(f, plus, uint32_t(f.size() + 8), size); }},
        {"table at the last byte of the file", SecurityDirectory::Kind::Elsewhere,
         [](auto& f, bool plus, uint32_t, uint32_t size) { PutDirectory(f, plus, uint32_t(f.size()), size); }},
        {"table ends 8 bytes before the end", SecurityDirectory::Kind::Elsewhere,
         [](auto& f, bool plus, uint32_t offset, uint32_t size) { PutDirectory(f, plus, offset, size - 8); }},
        {"table ends 8 bytes beyond the end", SecurityDirectory::Kind::Elsewhere,
         [](auto& f, bool plus, uint32_t offset, uint32_t size) { PutDirectory(f, plus, offset, size + 8); }},
        {"offset and size wrap around to the file size in 32 bits", SecurityDirectory::Kind::Elsewhere,
         [](auto& f, bool plus, uint32_t, uint32_t) { PutDirectory(f, plus, 0xfffffff8u, uint32_t(f.size() + 8)); }},
        {"size that reaches 4 GiB", SecurityDirectory::Kind::Elsewhere,
         [](auto& f, bool plus, uint32_t offset, uint32_t) { PutDirectory(f, plus, offset, 0xffffffffu); }},
        {"size 0", SecurityDirectory::Kind::Elsewhere, [](auto& f, bool plus, uint32_t offset, uint32_t) { PutDirectory(f, plus, offset, 0); }},
        {"offset 0, the whole file", SecurityDirectory::Kind::Elsewhere,
         [](auto& f, bool plus, uint32_t, uint32_t) { PutDirectory(f, plus, 0, uint32_t(f.size())); }},
        {"only 4 data directories", SecurityDirectory::Kind::None,
         [](auto& f, bool plus, uint32_t, uint32_t) { PutWord(f, 0x80 + 24 + (plus ? 108 : 92), 4); }},
        {"optional header too short for the directory", SecurityDirectory::Kind::None,
         [](auto& f, bool, uint32_t, uint32_t) { f[0x80 + 20] = 100; f[0x80 + 21] = 0; }},
        {"unknown optional header kind", SecurityDirectory::Kind::Unreadable, [](auto& f, bool, uint32_t, uint32_t) { f[0x80 + 24] = 0x07; }},
        {"no PE signature", SecurityDirectory::Kind::Unreadable, [](auto& f, bool, uint32_t, uint32_t) { f[0x81] = 'X'; }},
        {"PE headers beyond the end of the file", SecurityDirectory::Kind::Unreadable,
         [](auto& f, bool, uint32_t, uint32_t) { PutWord(f, 0x3c, uint32_t(f.size() - 4)); }},
        {"PE headers at 4 GiB", SecurityDirectory::Kind::Unreadable, [](auto& f, bool, uint32_t, uint32_t) { PutWord(f, 0x3c, 0xfffffff0u); }},
        {"PE headers inside the DOS header", SecurityDirectory::Kind::Unreadable, [](auto& f, bool, uint32_t, uint32_t) { PutWord(f, 0x3c, 8); }},
        {"no MZ", SecurityDirectory::Kind::Unreadable, [](auto& f, bool, uint32_t, uint32_t) { f[0] = 'Z'; }},
    };
    return damages;
}

TEST(PackageSignatureTest, ADamagedSecurityDirectoryCountsAsNoSignature)
{
    for (const bool plus : {false, true}) {
        for (const auto& dir : DirectoryDamages()) {
            for (const auto& d : PackageDamages()) {
                SCOPED_TRACE(std::string(plus ? "PE32+, " : "PE32, ") + dir.name + ", package: " + d.name);
                auto unsignedFile = UnsignedProgram(plus);
                d.damage(unsignedFile, unsignedFile.size());
                auto signedFile = unsignedFile;
                const uint32_t tableOffset = AppendCertificateTable(signedFile, plus);
                const auto tableSize = uint32_t(signedFile.size() - tableOffset);

                // The unsigned program with the same damage reads as it did before it.
                auto damagedUnsigned = unsignedFile;
                dir.damage(damagedUnsigned, plus, tableOffset, tableSize);
                EXPECT_EQ(ReadFrom(damagedUnsigned, d.index, d.mode).code, d.expected);

                // The signed one is read as a program without a table: to its very end.
                auto damagedSigned = signedFile;
                dir.damage(damagedSigned, plus, tableOffset, tableSize);
                auto noTable = damagedSigned;
                PutDirectory(noTable, plus, 0, 0);
                const Read damaged = ReadFrom(damagedSigned, d.index, d.mode);
                const Read asUnsigned = ReadFrom(noTable, d.index, d.mode);
                EXPECT_EQ(damaged.code, asUnsigned.code);
                EXPECT_EQ(damaged.text, asUnsigned.text);
                // Read to its end, the table's last bytes are no package offset.
                EXPECT_NE(damaged.code, 0);
            }
        }
    }
}

// What the program's own signature check reads of the headers: a sound table, no entry, an
// entry that names no table ending the file, or headers that cannot be read.
TEST(PackageSignatureTest, TheSecurityDirectoryIsReadAsTheSignatureCheckNeedsIt)
{
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        auto file = UnsignedProgram(plus);
        const auto Read = [](const std::vector<uint8_t>& bytes) {
            MemoryPackagePlatform platform(bytes);
            auto input = platform.OpenForReading(MemoryPackagePlatform::kProgramPath);
            return ReadSecurityDirectory(*input, uint32_t(bytes.size()));
        };
        EXPECT_EQ(Read(file).kind, SecurityDirectory::Kind::None);
        const uint32_t tableOffset = AppendCertificateTable(file, plus);
        const auto tableSize = uint32_t(file.size() - tableOffset);
        const SecurityDirectory sound = Read(file);
        EXPECT_EQ(sound.kind, SecurityDirectory::Kind::Table);
        EXPECT_EQ(sound.offset, tableOffset);
        EXPECT_EQ(sound.size, tableSize);
        for (const auto& dir : DirectoryDamages()) {
            SCOPED_TRACE(dir.name);
            auto damaged = file;
            dir.damage(damaged, plus, tableOffset, tableSize);
            EXPECT_EQ(Read(damaged).kind, dir.kind);
        }
    }
}

}  // namespace
