// The fixed set of random walks of the test run, and the walks that once found a fault.
#include <gtest/gtest.h>

#include "walk/Walk.h"

namespace {

// Sized so that the sanitizer builds still run it in reasonable time.
constexpr uint64_t kFixedSeeds = 1000;

TEST(RandomWalks, FixedSeedSet)
{
    StartWalkWatchdog(60);
    for (uint64_t seed = 1; seed <= kFixedSeeds; ++seed) {
        const WalkResult result = RunWalk(seed);
        ASSERT_TRUE(result.passed) << DescribeWalk(result);
    }
}

// Seeds of walks that found a fault, kept after the fault was mended.
class FoundFaults : public testing::TestWithParam<uint64_t> {};

TEST_P(FoundFaults, WalkPasses)
{
    StartWalkWatchdog(60);
    const WalkResult result = RunWalk(GetParam());
    EXPECT_TRUE(result.passed) << DescribeWalk(result);
}

// 67: a re-plug's second arrival at step 7 brought a stale notification 22 that took the
//     wizard back to step 8, Next enabled, while the data transfer ran.
// 1089: a re-plug's notification 6 handled after a check had met another model started a
//     completion check on the connect page, beside the connection check of the next Next.
// 98: the unit unplugged between the completion check's version test and its cleanup: the
//     files' existence test read "not found" and "update completed" was shown with the files
//     still on the unit.
// 1585: the same with the unit back between the test of the object and that of the volume's
//     root.
INSTANTIATE_TEST_SUITE_P(Seeds, FoundFaults,
                         testing::Values(uint64_t{67}, uint64_t{1089}, uint64_t{98}, uint64_t{1585}));

}  // namespace
