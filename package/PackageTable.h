#pragma once
// The checked record table of a package: what every read of a record starts with, and what
// the package tool lists and verifies.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PackagePlatform.h"

struct PackageRecordHead {
    int64_t position = 0;  // file offset of the record's head
    uint32_t plainLength = 0;
    uint32_t storedLength = 0;
};

struct PackageTable {
    // Low 32 bits of the program file's size, less a certificate table that ends the file:
    // the end of the package.
    uint32_t fileSize = 0;
    uint32_t certificateTableSize = 0;  // 0 for a program that is not signed
    uint32_t packageOffset = 0;
    uint32_t recordCount = 0;
    uint32_t plainLengthSum = 0;  // wrapping 32-bit sum
    int64_t walkEnd = 0;          // file position where the walk over the heads ended
    std::vector<PackageRecordHead> records;
};

// Reads one little-endian 32-bit word; false on a short read, which leaves `value` alone.
bool ReadPackageWord(IInputFile& file, uint32_t& value);

// Reads the trailer, walks the whole record table and checks the digest on the open program
// file of size `fileSize`. Returns 0, or 102 to 109.
int WalkPackageTable(IInputFile& file, uint32_t fileSize, PackageTable& table);

// The same on a program file, opened and closed here; a signed program's package ends where
// its certificate table begins. Returns 0, or 101 to 109.
int ReadPackageTable(IPackagePlatform& platform, const std::wstring& programPath, PackageTable& table);
