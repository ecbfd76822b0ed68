#include "package/IntegrityCheck.h"

#include <cstring>

#include "PackageConstants.h"
#include "package/Md5.h"

namespace {

// Values of 2^31 and above are written as their negative two's-complement reading.
void AppendSignedDecimal(std::string& text, uint32_t value)
{
    uint32_t magnitude = value;
    if (value >= 0x80000000u) {
        text.push_back('-');
        magnitude = ~value + 1u;
    }
    char digits[10];
    int count = 0;
    do {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) {
        text.push_back(digits[--count]);
    }
}

}  // namespace

std::string FormatCheckText(uint32_t plainLengthSum, uint32_t packageOffset)
{
    std::string text(package_build::kCheckPrefix);
    AppendSignedDecimal(text, plainLengthSum);
    text.push_back(package_build::kCheckSeparator);
    AppendSignedDecimal(text, packageOffset);
    return text;
}

void ComputeCheckDigest(uint32_t plainLengthSum, uint32_t packageOffset, char digest[33])
{
    MD5HexDigest(FormatCheckText(plainLengthSum, packageOffset).c_str(), digest);
}

bool CheckDigestMatches(uint32_t plainLengthSum, uint32_t packageOffset, const char stored[32])
{
    char computed[33];
    ComputeCheckDigest(plainLengthSum, packageOffset, computed);
    return std::memcmp(computed, stored, 32) == 0;
}
