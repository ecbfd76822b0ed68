// The check text and its digest: the number forms the digest covers.
#include "package/IntegrityCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "package/Md5.h"

namespace {

TEST(PackageIntegrityTest, CheckTextForm)
{
    const std::string prefix = FormatCheckText(0, 0).substr(0, 3);
    const char separator = FormatCheckText(0, 0)[4];
    EXPECT_EQ(FormatCheckText(0, 0), prefix + "0" + separator + "0");
    EXPECT_EQ(FormatCheckText(439629, 2289152), prefix + "439629" + separator + "2289152");
    // Values of 2^31 and above read as signed 32-bit numbers.
    EXPECT_EQ(FormatCheckText(0x80000000u, 0xffffffffu), prefix + "-2147483648" + separator + "-1");
    EXPECT_EQ(FormatCheckText(0x7fffffffu, 1), prefix + "2147483647" + separator + "1");
    EXPECT_EQ(FormatCheckText(0xffffffffu, 0xffffffffu).size(), 3u + 2 + 1 + 2);
    EXPECT_EQ(FormatCheckText(0x80000000u, 0x80000000u).size(), 26u);
    for (const char c : prefix + separator) {
        EXPECT_TRUE(c > ' ' && c < 0x7f && (c < '0' || c > '9') && c != '-') << int(c);
    }
}

TEST(PackageIntegrityTest, DigestIsTheLowerCaseMd5OfTheCheckText)
{
    char digest[33];
    ComputeCheckDigest(439629, 2289152, digest);
    char expected[33];
    ASSERT_EQ(MD5HexDigest(FormatCheckText(439629, 2289152).c_str(), expected), 1);
    EXPECT_STREQ(digest, expected);
    EXPECT_TRUE(CheckDigestMatches(439629, 2289152, digest));

    char upper[33];
    std::memcpy(upper, digest, 33);
    for (auto& c : upper) {
        c = char(std::toupper(c));
    }
    if (std::strcmp(upper, digest) != 0) {
        EXPECT_FALSE(CheckDigestMatches(439629, 2289152, upper));
    }
    char spaced[33];
    std::memcpy(spaced, digest, 33);
    spaced[31] = ' ';
    EXPECT_FALSE(CheckDigestMatches(439629, 2289152, spaced));
    EXPECT_FALSE(CheckDigestMatches(439630, 2289152, digest));
    EXPECT_FALSE(CheckDigestMatches(439629, 2289153, digest));
}

}  // namespace
