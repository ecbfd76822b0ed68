/*
 * Builds program images in memory: a package description becomes a list of records, the package
 * writer turns these into bytes, and the bytes follow a patterned program part. Both forms of
 * MakeProgramWithPackage end in MakeProgramWithRecords, so a test can also alter the records and
 * enter there. The remaining functions edit a finished image in place. PutPeHeaders has to run
 * before AppendCertificateTable, because it zeroes the area holding the directory entry that the
 * latter fills in.
 */
#include "fakes/TestPackages.h"

#include <algorithm>

#include "package/PackageWriter.h"

std::vector<uint8_t> BytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<std::vector<uint8_t>> MakePackageRecords(const TestPackage& testPackage)
{
    std::vector<std::vector<uint8_t>> records;
    records.push_back(BytesOf(testPackage.flags));
    records.push_back(BytesOf(testPackage.version));
    // The count includes the firmware: two data files give "3". A count set by the test is written
    // as it stands, even if it disagrees with the records that follow.
    records.push_back(BytesOf(testPackage.fileCount ? *testPackage.fileCount : std::to_string(1 + testPackage.dataFiles.size())));
    records.push_back(BytesOf(testPackage.firmware.name));
    records.push_back(testPackage.firmware.contents);
    for (const auto& file : testPackage.dataFiles) {
        records.push_back(BytesOf(file.name));
        records.push_back(file.contents);
    }
    return records;
}

std::vector<uint8_t> MakeProgramWithRecords(const std::vector<std::vector<uint8_t>>& records, size_t programSize)
{
    // A recognisable stand-in for the program's sections.
    std::vector<uint8_t> file(programSize);
    for (size_t i = 0; i < programSize; ++i) {
        // The pattern wraps at a byte: index 36 gives 255, index 37 gives 262, stored as 6.
        file[i] = uint8_t(i < 2 ? "MZ"[i] : (i * 7 + 3));
    }
    // The writer is told the program's size, which is the offset where the package will begin.
    const auto package = BuildPackage(records, uint32_t(programSize));
    file.insert(file.end(), package.begin(), package.end());
    return file;
}

std::vector<uint8_t> MakeProgramWithPackage(const TestPackage& testPackage)
{
    return MakeProgramWithRecords(MakePackageRecords(testPackage));
}

std::vector<uint8_t> MakeProgramWithPackage(const std::string& flags, const std::string& version,
                                            const TestPackageFile& firmware,
                                            const std::vector<TestPackageFile>& dataFiles)
{
    TestPackage testPackage;
    testPackage.flags = flags;
    testPackage.version = version;
    testPackage.firmware = firmware;
    testPackage.dataFiles = dataFiles;
    return MakeProgramWithPackage(testPackage);
}

uint32_t WordAt(const std::vector<uint8_t>& file, size_t offset)
{
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not run into an
    // int's sign bit. Bytes 78 56 34 12 read as 0x12345678; at() throws if the word passes the
    // end.
    return uint32_t(file.at(offset)) | uint32_t(file.at(offset + 1)) << 8 | uint32_t(file.at(offset + 2)) << 16 |
           uint32_t(file.at(offset + 3)) << 24;
}

void PutWord(std::vector<uint8_t>& file, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i) {
        file.at(offset + i) = uint8_t(value >> (8 * i));
    }
}

namespace {

constexpr size_t kPeAt = 0x80;  // where the DOS header's e_lfanew points

void PutHalf(std::vector<uint8_t>& file, size_t offset, uint16_t value)
{
    file.at(offset) = uint8_t(value);
    file.at(offset + 1) = uint8_t(value >> 8);
}

}  // namespace

size_t SecurityDirectoryAt(bool plus)
{
    // The signature and file header take 4 + 20 bytes, and the directories start 96 or 112 bytes
    // into the optional header. Security is entry 4 of 8 bytes each: 128 + 24 + 96 + 32 = 280, or
    // 296 for PE32+.
    return kPeAt + 24 + (plus ? 112 : 96) + 4 * 8;
}

void PutPeHeaders(std::vector<uint8_t>& file, bool plus)
{
    // The fixed part plus 16 directories of 8 bytes: 96 + 128 = 224, or 112 + 128 = 240.
    const uint16_t optionalSize = plus ? 240 : 224;
    // std::fill checks no bounds, so the file must reach the end of the headers, at most 128 + 24
    // + 240 = 392 bytes.
    std::fill(file.begin(), file.begin() + ptrdiff_t(kPeAt + 24 + optionalSize), uint8_t(0));
    file.at(0) = 'M';
    file.at(1) = 'Z';
    PutWord(file, 0x3c, uint32_t(kPeAt));
    std::copy_n("PE\0\0", 4, file.begin() + ptrdiff_t(kPeAt));
    PutHalf(file, kPeAt + 4, plus ? 0x8664 : 0x14c);  // machine
    PutHalf(file, kPeAt + 20, optionalSize);
    PutHalf(file, kPeAt + 24, plus ? 0x20b : 0x10b);
    PutWord(file, kPeAt + 24 + (plus ? 108 : 92), 16);  // number of data directories
}

uint32_t AppendCertificateTable(std::vector<uint8_t>& file, bool plus, uint32_t size)
{
    // Taken before the file grows. The security directory holds a file offset, not a virtual
    // address as the others do, so this value goes in unchanged.
    const auto offset = uint32_t(file.size());
    file.resize(file.size() + size);
    // The first 8 bytes are left for the entry's header, written below.
    for (uint32_t i = 8; i < size; ++i) {
        file[offset + i] = uint8_t(i * 13 + 5);
    }
    PutWord(file, offset, size);               // the certificate entry's length
    PutHalf(file, offset + 4, 0x0200);         // revision 2
    PutHalf(file, offset + 6, 0x0002);         // PKCS#7 signed data
    PutWord(file, SecurityDirectoryAt(plus), offset);
    PutWord(file, SecurityDirectoryAt(plus) + 4, size);
    return offset;
}
