#include "package/PackageTable.h"

#include "package/IntegrityCheck.h"
#include "package/PackageFormat.h"
#include "package/SignedProgram.h"

// A short read reports false; callers treat that like a value out of range, so nothing from
// a short read is ever used as a length.
bool ReadPackageWord(IInputFile& file, uint32_t& value)
{
    uint8_t bytes[4];
    if (file.Read(bytes, sizeof(bytes)) != sizeof(bytes)) {
        return false;
    }
    value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

int WalkPackageTable(IInputFile& file, uint32_t fileSize, PackageTable& table)
{
    table = PackageTable{};
    table.fileSize = fileSize;
    if (!file.Seek(-4, IInputFile::Origin::End)) {
        return kPackageSeekOffsetFailed;
    }
    if (!ReadPackageWord(file, table.packageOffset) || table.packageOffset == 0 || table.packageOffset > fileSize) {
        return kPackageBadOffset;
    }
    if (!file.Seek(-8, IInputFile::Origin::End)) {
        return kPackageSeekCountFailed;
    }
    if (!ReadPackageWord(file, table.recordCount) || table.recordCount > kPackageMaxRecords) {
        return kPackageTooManyRecords;
    }
    // Neither this seek nor this read decides anything by itself: a digest that could not
    // be read stays zero bytes and cannot match.
    char storedDigest[kPackageDigestSize] = {};
    if (file.Seek(-int64_t(kPackageTrailerSize), IInputFile::Origin::End)) {
        file.Read(storedDigest, sizeof(storedDigest));
    }
    if (!file.Seek(table.packageOffset, IInputFile::Origin::Begin)) {
        return kPackageSeekTableFailed;
    }
    table.records.reserve(table.recordCount);
    for (uint32_t i = 0; i < table.recordCount; ++i) {
        PackageRecordHead head;
        head.position = file.Tell();
        if (!ReadPackageWord(file, head.plainLength) || head.plainLength > fileSize) {
            return kPackageBadPlainLength;
        }
        if (!ReadPackageWord(file, head.storedLength) || head.storedLength > fileSize) {
            return kPackageBadStoredLength;
        }
        table.plainLengthSum += head.plainLength;
        table.records.push_back(head);
        file.Seek(head.storedLength, IInputFile::Origin::Current);
    }
    table.walkEnd = file.Tell();
    if (!CheckDigestMatches(table.plainLengthSum, table.packageOffset, storedDigest)) {
        return kPackageDigestMismatch;
    }
    return kPackageOk;
}

int ReadPackageTable(IPackagePlatform& platform, const std::wstring& programPath, PackageTable& table)
{
    uint64_t size = 0;
    platform.FileSize(programPath, size);
    auto file = platform.OpenForReading(programPath);
    if (!file) {
        table = PackageTable{};
        return kPackageCannotOpen;
    }
    PackageSpanFile package(*file, uint32_t(size));
    const int code = WalkPackageTable(package, package.PackageEnd(), table);
    table.certificateTableSize = package.CertificateTableSize();
    return code;
}
