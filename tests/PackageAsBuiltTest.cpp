// A package with the record table of the shipped one: 49 records at offset 2,289,152 with its
// plain lengths. Every record reads back, and the check covers exactly the sum and offset.
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "fakes/MemoryPackagePlatform.h"
#include "fakes/TestPackages.h"
#include "package/IntegrityCheck.h"
#include "package/PackageReader.h"
#include "package/PackageTable.h"
#include "package/RecordCatalogue.h"

namespace {

constexpr uint32_t kOffset = 2289152;

const std::vector<uint32_t> kDataLengths = {64,  136, 100, 208, 136, 190, 64,  64,  208, 226, 190,
                                            190, 154, 136, 118, 460, 226, 478, 442, 220928, 738, 256};

std::vector<std::vector<uint8_t>> AsBuiltRecords()
{
    std::mt19937 random(49);
    auto randomBytes = [&](size_t length) {
        std::vector<uint8_t> bytes(length);
        for (auto& b : bytes) {
            b = uint8_t(random());
        }
        return bytes;
    };
    std::vector<std::vector<uint8_t>> records = {BytesOf("3"), BytesOf("1.05"), BytesOf("23"),
                                                 BytesOf("QVR482TN.XFW"), randomBytes(213700)};
    for (size_t k = 1; k <= kDataLengths.size(); ++k) {
        std::string name = k == 20 ? "MAP.DAT" : k >= 21 ? "FONT" + std::to_string(k) + ".DAT"
                                                         : "JIS" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".DAT";
        records.push_back(BytesOf(name));
        records.push_back(randomBytes(kDataLengths[k - 1]));
    }
    return records;
}

class PackageAsBuiltTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_records = new std::vector<std::vector<uint8_t>>(AsBuiltRecords());
        s_file = new std::vector<uint8_t>(MakeProgramWithRecords(*s_records, kOffset));
    }
    static void TearDownTestSuite()
    {
        delete s_records;
        delete s_file;
    }
    static std::vector<std::vector<uint8_t>>* s_records;
    static std::vector<uint8_t>* s_file;
};
std::vector<std::vector<uint8_t>>* PackageAsBuiltTest::s_records = nullptr;
std::vector<uint8_t>* PackageAsBuiltTest::s_file = nullptr;

TEST_F(PackageAsBuiltTest, TableMatchesTheShippedPackage)
{
    ASSERT_EQ(s_records->size(), 49u);
    EXPECT_EQ(s_records->at(43).size(), 7u);
    EXPECT_EQ(s_file->size() - kOffset, 440280u);

    MemoryPackagePlatform platform(*s_file);
    PackageTable table;
    ASSERT_EQ(ReadPackageTable(platform, platform.ModuleFilePath(), table), 0);
    EXPECT_EQ(table.recordCount, 49u);
    EXPECT_EQ(table.plainLengthSum, 439629u);
    EXPECT_EQ(table.walkEnd, int64_t(s_file->size() - 40)) << "the walk ends exactly at the trailer";
    EXPECT_EQ(table.records[4].storedLength, 213704u);
    EXPECT_EQ(table.records[44].storedLength, 220928u);
    EXPECT_EQ(table.records[43].storedLength, 8u);
    EXPECT_EQ(FormatCheckText(439629, kOffset).size(), 17u);
    EXPECT_EQ(FormatCheckText(439629, kOffset).substr(3, 6), "439629");
    EXPECT_EQ(FormatCheckText(439629, kOffset).substr(10), "2289152");
}

TEST_F(PackageAsBuiltTest, EveryRecordReadsBack)
{
    MemoryPackagePlatform platform(*s_file);
    std::wstring text;
    ASSERT_EQ(ReadPackageRecord(platform, kFileCountRecord, text, kRecordTextMode), 0);
    const int files = ParseDecimalInteger(text);
    ASSERT_EQ(files, 23);
    for (int index = 0; index < 3; ++index) {
        ASSERT_EQ(ReadPackageRecord(platform, index, text, kRecordTextMode), 0);
        EXPECT_EQ(text, std::wstring(s_records->at(size_t(index)).begin(), s_records->at(size_t(index)).end()));
    }
    for (int k = 0; k < files; ++k) {
        SCOPED_TRACE(k);
        const auto& name = s_records->at(size_t(FileNameRecordIndex(k)));
        ASSERT_EQ(ReadPackageRecord(platform, FileNameRecordIndex(k), text, kRecordTextMode), 0);
        EXPECT_EQ(text, std::wstring(name.begin(), name.end()));
        ASSERT_EQ(ReadPackageRecord(platform, FileContentsRecordIndex(k), text, kRecordFileMode), 0);
        EXPECT_EQ(MemoryPackagePlatform::ReadFileBytes(text), s_records->at(size_t(FileContentsRecordIndex(k))));
        EXPECT_TRUE(platform.RemoveFile(text));
    }
    EXPECT_EQ(ReadPackageRecord(platform, 49, text, kRecordTextMode), 110);
}

TEST_F(PackageAsBuiltTest, CheckCoversOnlyTheSumAndTheOffset)
{
    // Reordering the records keeps the sum, so the digest still matches.
    auto reordered = *s_records;
    std::reverse(reordered.begin(), reordered.end());
    const auto file = MakeProgramWithRecords(reordered, kOffset);
    EXPECT_TRUE(std::equal(file.end() - 40, file.end() - 8, s_file->end() - 40));

    // Another offset, or another sum, changes it.
    const auto moved = MakeProgramWithRecords(*s_records, kOffset + 8);
    EXPECT_FALSE(std::equal(moved.end() - 40, moved.end() - 8, s_file->end() - 40));
    auto longer = *s_records;
    longer[0].push_back('0');
    const auto grown = MakeProgramWithRecords(longer, kOffset);
    EXPECT_FALSE(std::equal(grown.end() - 40, grown.end() - 8, s_file->end() - 40));
}

}  // namespace
