// The record cipher: the published Blowfish vectors (halves read big-endian there, so the
// bytes of each half are reversed for our little-endian buffers), agreement with nettle, and
// the properties the reader relies on.
#include "package/RecordCipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "package/RecordKey.h"

#ifdef QVR_HAVE_NETTLE
#include <nettle/blowfish.h>
#endif

namespace {

std::vector<uint8_t> Hex(const char* text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2) {
        bytes.push_back(uint8_t(std::stoul(std::string(text + i, 2), nullptr, 16)));
    }
    return bytes;
}

// Reverses the bytes of each 4-byte half: between the published big-endian convention and
// the little-endian halves of the record format.
std::vector<uint8_t> SwapHalves(std::vector<uint8_t> bytes)
{
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::reverse(bytes.begin() + long(i), bytes.begin() + long(i) + 4);
    }
    return bytes;
}

// Our key schedule takes 16 bytes in a cycle of 16; an 8-byte key given twice is the same
// schedule as the 8-byte key in its own cycle of 8.
std::vector<uint8_t> KeyOf16(const std::vector<uint8_t>& key)
{
    std::vector<uint8_t> out(17);
    for (size_t i = 0; i < 16; ++i) {
        out[i] = key[i % key.size()];
    }
    return out;
}

TEST(CipherTest, PublishedVectors)
{
    struct Vector {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.key);
        CRecordCipher cipher;
        cipher.SetKey(KeyOf16(Hex(v.key)).data());
        const auto plain = SwapHalves(Hex(v.plain));
        const auto expected = SwapHalves(Hex(v.cipher));
        std::vector<uint8_t> stored(8);
        cipher.EncipherBuffer(plain.data(), stored.data(), 8);
        EXPECT_EQ(stored, expected);
        std::vector<uint8_t> back(8);
        cipher.DecipherBuffer(stored.data(), back.data(), 8);
        EXPECT_EQ(back, plain);

        // The block operations work on the halves as the published vectors give them.
        const auto words = Hex(v.plain);
        uint32_t left = uint32_t(words[0]) << 24 | uint32_t(words[1]) << 16 | uint32_t(words[2]) << 8 | words[3];
        uint32_t right = uint32_t(words[4]) << 24 | uint32_t(words[5]) << 16 | uint32_t(words[6]) << 8 | words[7];
        cipher.EncipherBlock(left, right);
        const auto c = Hex(v.cipher);
        EXPECT_EQ(left, uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3]);
        EXPECT_EQ(right, uint32_t(c[4]) << 24 | uint32_t(c[5]) << 16 | uint32_t(c[6]) << 8 | c[7]);
    }
}

TEST(CipherTest, BufferPropertiesTheReaderReliesOn)
{
    std::mt19937 random(482);
    std::vector<uint8_t> key(17);
    for (auto& b : key) {
        b = uint8_t(random());
    }
    CRecordCipher cipher;
    cipher.SetKey(key.data());

    std::vector<uint8_t> stored(64);
    for (auto& b : stored) {
        b = uint8_t(random());
    }
    // In place equals into a separate buffer.
    std::vector<uint8_t> separate(64);
    cipher.DecipherBuffer(stored.data(), separate.data(), stored.size());
    auto inPlace = stored;
    cipher.DecipherBuffer(inPlace.data(), inPlace.data(), inPlace.size());
    EXPECT_EQ(inPlace, separate);
    // Seven blocks in place: a group of four and three single ones; the eighth stays stored.
    auto partly = stored;
    cipher.DecipherBuffer(partly.data(), partly.data(), 56);
    EXPECT_TRUE(std::equal(partly.begin(), partly.begin() + 56, separate.begin()));
    EXPECT_TRUE(std::equal(partly.begin() + 56, partly.end(), stored.begin() + 56));

    // ECB: equal plain blocks give equal stored blocks, wherever they stand.
    std::vector<uint8_t> plain(32, 0);
    std::memcpy(plain.data(), "SAMEBLOK", 8);
    std::memcpy(plain.data() + 24, "SAMEBLOK", 8);
    std::vector<uint8_t> enciphered(32);
    cipher.EncipherBuffer(plain.data(), enciphered.data(), 32);
    EXPECT_TRUE(std::equal(enciphered.begin(), enciphered.begin() + 8, enciphered.begin() + 24));

    // Length 0 touches nothing; bytes after the last whole block are left as they are.
    std::vector<uint8_t> out(13, 0xcc);
    cipher.DecipherBuffer(stored.data(), out.data(), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(13, 0xcc));
    cipher.DecipherBuffer(stored.data(), out.data(), 13);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8, separate.begin()));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.end()), std::vector<uint8_t>(5, 0xcc));

    // The 17th key byte has no effect.
    key[16] ^= 0xff;
    CRecordCipher other;
    other.SetKey(key.data());
    std::vector<uint8_t> again(64);
    other.DecipherBuffer(stored.data(), again.data(), again.size());
    EXPECT_EQ(again, separate);
    key[15] ^= 0x01;
    other.SetKey(key.data());
    other.DecipherBuffer(stored.data(), again.data(), again.size());
    EXPECT_NE(again, separate);
}

TEST(CipherTest, RecordKeyFillsAllSeventeenBytesAndIsWiped)
{
    // Built over two different old contents, the keys agree: every byte is written.
    uint8_t first[kRecordKeyLength];
    uint8_t second[kRecordKeyLength];
    std::fill(std::begin(first), std::end(first), 0xff);
    std::fill(std::begin(second), std::end(second), 0x00);
    BuildRecordKey(first);
    BuildRecordKey(second);
    EXPECT_TRUE(std::equal(std::begin(first), std::end(first), second));
    WipeRecordKey(second);
    EXPECT_TRUE(std::all_of(std::begin(second), std::end(second), [](uint8_t b) { return b == 0; }));
}

#ifdef QVR_HAVE_NETTLE
TEST(CipherTest, AgreesWithNettleOnRandomKeysAndBuffers)
{
    std::mt19937 random(2023);
    for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t> key(17);
        for (auto& b : key) {
            b = uint8_t(random());
        }
        const size_t length = 8 * (1 + random() % 64);
        std::vector<uint8_t> stored(length);
        for (auto& b : stored) {
            b = uint8_t(random());
        }
        CRecordCipher cipher;
        cipher.SetKey(key.data());
        std::vector<uint8_t> ours(length);
        cipher.DecipherBuffer(stored.data(), ours.data(), length);

        blowfish_ctx context;
        blowfish_set_key(&context, 16, key.data());  // weak keys are reported, still keyed
        auto swapped = SwapHalves(stored);
        std::vector<uint8_t> theirs(length);
        blowfish_decrypt(&context, length, theirs.data(), swapped.data());
        EXPECT_EQ(ours, SwapHalves(theirs)) << round;

        std::vector<uint8_t> back(length);
        cipher.EncipherBuffer(ours.data(), back.data(), length);
        EXPECT_EQ(back, stored);
    }
}
#endif

}  // namespace
