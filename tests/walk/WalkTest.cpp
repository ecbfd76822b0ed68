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

INSTANTIATE_TEST_SUITE_P(Seeds, FoundFaults, testing::Values(uint64_t{288}, uint64_t{1089}));

}  // namespace
