#pragma once
// MD5 message digest (RFC 1321).
#include <cstddef>
#include <cstdint>

constexpr size_t kMd5DigestSize = 16;

void Md5Digest(const void* data, size_t length, uint8_t digest[kMd5DigestSize]);

// Lower-case hexadecimal MD5 of the zero-terminated `text` into `out` (32 digits and a zero
// byte). Returns 1, or 0 without writing anything when `text` is null.
int MD5HexDigest(const char* text, char out[33]);
