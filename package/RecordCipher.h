#pragma once
// Blowfish in ECB mode over the record bytes, each 8-byte block read as two little-endian
// 32-bit halves, keyed with 16 key bytes.
#include <cstddef>
#include <cstdint>

#include "package/PackageFormat.h"

class CRecordCipher {
public:
    static constexpr size_t kSubkeyCount = 18;
    static constexpr size_t kBoxWordCount = 1024;
    static constexpr size_t kKeyBytesUsed = 16;

    CRecordCipher() = default;
    ~CRecordCipher();
    CRecordCipher(const CRecordCipher&) = delete;
    CRecordCipher& operator=(const CRecordCipher&) = delete;

    // Loads the initial tables and runs the key schedule over key[0..15].
    void SetKey(const uint8_t* key);
    void EncipherBlock(uint32_t& left, uint32_t& right) const;
    void DecipherBlock(uint32_t& left, uint32_t& right) const;
    // length / 8 whole blocks from input to output; input and output may be the same buffer.
    void DecipherBuffer(const uint8_t* input, uint8_t* output, size_t length) const;
    // The reverse, for the package writer.
    void EncipherBuffer(const uint8_t* input, uint8_t* output, size_t length) const;

private:
    uint32_t Round(uint32_t x) const;
    void Encipher(uint32_t& left, uint32_t& right) const;
    void Decipher(uint32_t& left, uint32_t& right) const;
    void DecipherFour(const uint8_t* in, uint8_t* out) const;

    uint32_t m_subkeys[kSubkeyCount] = {};
    uint32_t m_boxes[kBoxWordCount] = {};
};
