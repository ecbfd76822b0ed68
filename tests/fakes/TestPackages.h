#pragma once
// Program files that carry a package, built in memory with the program's own package writer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

std::vector<uint8_t> BytesOf(const std::string& text);

struct TestPackageFile {
    std::string name;  // the name record's text (ANSI bytes, no terminator)
    std::vector<uint8_t> contents;
};

struct TestPackage {
    std::string flags = "3";
    std::string version = "1.05";
    std::optional<std::string> fileCount;  // the real number of files when not given
    // From a string, not a brace list of bytes: GCC 12 at -O3 takes the list's static array for
    // uninitialised memory where a test builds two packages (-Wmaybe-uninitialized).
    TestPackageFile firmware{"QVR482TN.XFW", BytesOf("firmware")};
    std::vector<TestPackageFile> dataFiles;
};

// The plain records: flags, version, file count, then the name and contents record of the
// firmware and of every data file, in that order.
std::vector<std::vector<uint8_t>> MakePackageRecords(const TestPackage& testPackage);

// `programSize` stand-in program bytes followed by the package of `records`.
constexpr size_t kTestProgramSize = 4096;
std::vector<uint8_t> MakeProgramWithRecords(const std::vector<std::vector<uint8_t>>& records,
                                            size_t programSize = kTestProgramSize);

std::vector<uint8_t> MakeProgramWithPackage(const TestPackage& testPackage);
std::vector<uint8_t> MakeProgramWithPackage(const std::string& flags, const std::string& version,
                                            const TestPackageFile& firmware,
                                            const std::vector<TestPackageFile>& dataFiles);

// Little-endian 32-bit words in a program file, for building damaged packages.
uint32_t WordAt(const std::vector<uint8_t>& file, size_t offset);
void PutWord(std::vector<uint8_t>& file, size_t offset, uint32_t value);

// Stand-in PE headers (DOS header, "PE\0\0", file header, optional header with 16 data
// directories) over the start of a program file of at least 512 bytes; `plus` makes them PE32+.
void PutPeHeaders(std::vector<uint8_t>& file, bool plus);
// File offset of the security directory (table offset, then size) in those headers.
size_t SecurityDirectoryAt(bool plus);
// Appends a stand-in certificate table of `size` bytes (a multiple of 8) and names it in the
// security directory, as a signing tool does; returns the table's offset.
uint32_t AppendCertificateTable(std::vector<uint8_t>& file, bool plus, uint32_t size = 1512);
