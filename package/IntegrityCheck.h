#pragma once
// The check that ties a package to this program: the MD5 of a short text made of the sum of
// the record table's plain lengths and the package offset.
#include <cstdint>
#include <string>

// The check text: prefix, sum, separator, offset; both numbers as signed 32-bit decimals.
std::string FormatCheckText(uint32_t plainLengthSum, uint32_t packageOffset);

// The 32 lower-case hexadecimal digits of the check text's MD5 and a zero byte.
void ComputeCheckDigest(uint32_t plainLengthSum, uint32_t packageOffset, char digest[33]);

// True when the 32 stored bytes are exactly the computed digits.
bool CheckDigestMatches(uint32_t plainLengthSum, uint32_t packageOffset, const char stored[32]);
