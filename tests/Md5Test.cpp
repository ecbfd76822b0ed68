// MD5 against the RFC 1321 test suite and, where nettle is linked, against nettle.
#include "package/Md5.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#ifdef QVR_HAVE_NETTLE
#include <nettle/md5.h>
#endif

namespace {

TEST(Md5Test, Rfc1321Suite)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, expected] : cases) {
        char out[33];
        std::fill(std::begin(out), std::end(out), 'x');
        ASSERT_EQ(MD5HexDigest(text, out), 1);
        EXPECT_STREQ(out, expected) << text;
    }
}

TEST(Md5Test, NoTextWritesNothing)
{
    char out[33] = "unchanged";
    EXPECT_EQ(MD5HexDigest(nullptr, out), 0);
    EXPECT_STREQ(out, "unchanged");
}

#ifdef QVR_HAVE_NETTLE
TEST(Md5Test, AgreesWithNettleOnEveryPaddingLength)
{
    // Lengths around the 56- and 64-byte padding edges, and some long ones.
    std::mt19937 random(1321);
    for (size_t length = 0; length < 300; length += (length < 140 ? 1 : 37)) {
        std::string data(length, '\0');
        for (auto& c : data) {
            c = char(random());
        }
        uint8_t ours[kMd5DigestSize];
        Md5Digest(data.data(), data.size(), ours);
        md5_ctx context;
        md5_init(&context);
        md5_update(&context, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
        uint8_t theirs[MD5_DIGEST_SIZE];
        md5_digest(&context, sizeof(theirs), theirs);
        EXPECT_TRUE(std::equal(ours, ours + kMd5DigestSize, theirs)) << length;
    }
}
#endif

}  // namespace
