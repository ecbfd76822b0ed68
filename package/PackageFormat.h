#pragma once
// Layout of the package appended to the program file, and the reader's result codes.
#include <cstdint>

constexpr uint32_t kPackageTrailerSize = 40;  // digest, record count, package offset
constexpr uint32_t kPackageDigestSize = 32;   // lower-case hexadecimal MD5, no terminator
constexpr uint32_t kPackageRecordHeadSize = 8;  // plain length, stored length
constexpr uint32_t kPackageMaxRecords = 100;
constexpr uint32_t kCipherBlockSize = 8;
// The package tool starts a package on this boundary (a multiple of every record's size), so
// that a certificate table added by a signing tool follows the package without padding.
constexpr uint32_t kPackageAlignment = 8;

// Stored length of a record: its plain length rounded up to whole cipher blocks.
constexpr uint64_t StoredLengthFor(uint64_t plainLength)
{
    return (plainLength + kCipherBlockSize - 1) / kCipherBlockSize * kCipherBlockSize;
}

enum PackageResult : int {
    kPackageOk = 0,
    kPackageCannotOpen = 101,
    kPackageSeekOffsetFailed = 102,
    kPackageBadOffset = 103,
    kPackageSeekCountFailed = 104,
    kPackageTooManyRecords = 105,
    kPackageSeekTableFailed = 106,
    kPackageBadPlainLength = 107,
    kPackageBadStoredLength = 108,
    kPackageDigestMismatch = 109,
    kPackageNoSuchRecord = 110,
    kPackageRecordPlainLengthChanged = 111,
    kPackageRecordStoredLengthChanged = 112,
    kPackageRecordTruncated = 113,
    kPackageCannotCreateTemporary = 114,
    kPackageCannotWriteTemporary = 115,
    // The program file's own signature does not match it (or names no readable certificate
    // table, or comes from another signer than the build expects): nothing goes to the unit.
    kPackageSignatureRefused = 116,
};
