#include "fakes/TestPackages.h"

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
        file[i] = uint8_t(i < 2 ? "MZ"[i] : (i * 7 + 3));
    }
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
    return uint32_t(file.at(offset)) | uint32_t(file.at(offset + 1)) << 8 | uint32_t(file.at(offset + 2)) << 16 |
           uint32_t(file.at(offset + 3)) << 24;
}

void PutWord(std::vector<uint8_t>& file, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i) {
        file.at(offset + i) = uint8_t(value >> (8 * i));
    }
}
