#include "package/PackageWriter.h"

#include <algorithm>
#include <cstring>

#include "package/IntegrityCheck.h"
#include "package/PackageFormat.h"
#include "package/RecordCipher.h"
#include "package/RecordKey.h"

namespace {

void AppendLittleEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(uint8_t(value >> (8 * i)));
    }
}

}  // namespace

std::vector<uint8_t> BuildPackage(const std::vector<std::vector<uint8_t>>& plainRecords, uint32_t packageOffset)
{
    CRecordCipher cipher;
    uint8_t key[kRecordKeyLength];
    BuildRecordKey(key);
    cipher.SetKey(key);
    WipeRecordKey(key);

    size_t total = kPackageTrailerSize;
    for (const auto& record : plainRecords) {
        total += kPackageRecordHeadSize + size_t(StoredLengthFor(record.size()));
    }
    std::vector<uint8_t> package;
    package.reserve(total);
    uint32_t plainLengthSum = 0;
    for (const auto& record : plainRecords) {
        const auto plainLength = uint32_t(record.size());
        const auto storedLength = uint32_t(StoredLengthFor(record.size()));
        plainLengthSum += plainLength;
        AppendLittleEndian(package, plainLength);
        AppendLittleEndian(package, storedLength);
        const size_t start = package.size();
        package.insert(package.end(), record.begin(), record.end());
        package.resize(start + storedLength, 0);
        cipher.EncipherBuffer(package.data() + start, package.data() + start, storedLength);
    }
    char digest[33];
    ComputeCheckDigest(plainLengthSum, packageOffset, digest);
    package.insert(package.end(), digest, digest + kPackageDigestSize);
    AppendLittleEndian(package, uint32_t(plainRecords.size()));
    AppendLittleEndian(package, packageOffset);
    return package;
}
