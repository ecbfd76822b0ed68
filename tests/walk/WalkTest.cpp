// The fixed set of random walks of the test run, and the walks that once found a fault.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "walk/Walk.h"
#include "walk/WalkTable.h"

namespace {

// Sized so that the sanitizer builds still run it in reasonable time.
constexpr uint64_t kFixedSeeds = 1000;

TEST(RandomWalks, FixedSeedSet)
{
    StartWalkWatchdog(60);
    WalkStats stats;
    for (uint64_t seed = 1; seed <= kFixedSeeds; ++seed) {
        const WalkResult result = RunWalk(seed, &stats);
        ASSERT_TRUE(result.passed) << DescribeWalk(result);
    }
    // Every page of the table is seen at its step in the fixed set, the pages in passing too
    // (the hasty owners' roads reach those at the ends of the transfers).
    for (const AllowedPage& row : AllowedPages()) {
        const std::pair<int, unsigned> pair{row.step, row.message};
        EXPECT_NE(stats.pages.count(pair), 0u) << "no walk of the fixed set shows page " << row.message << " at step "
                                               << row.step << " (" << row.why << ")";
    }
    // Every cooperative road is walked, and reaches what its condition calls for (each walk
    // checks that); the roads' results are printed for the record.
    std::set<std::string> roads;
    for (const auto& road : stats.roads) {
        const std::string name = road.first.substr(0, road.first.find(" -> "));
        roads.insert(name.substr(0, name.find_first_of(": ")));
    }
    EXPECT_EQ(roads.size(), kCooperativeRoads) << "a cooperative road is missing from the fixed set";
    // Each damage of the package the walks carry shows its own error on page 112.
    std::set<std::string> damages;
    std::set<std::string> pcFailures;
    for (const auto& page : stats.errorPages) {
        const std::string name = page.first.substr(0, page.first.find(':'));
        (name.rfind("pc-", 0) == 0 ? pcFailures : damages).insert(name);
    }
    EXPECT_EQ(damages.size(), kPackageDamages + 1) << "a damaged package or the refused signature never reached page 112";
    // Each failure of the PC's side from a moment on (a temporary file that cannot be made or
    // written, the program file unreadable) shows its error too.
    EXPECT_EQ(pcFailures.size(), 3u) << "a failure of the PC's side never reached page 112";
}

// Every call of each transfer, stopped on purpose: Exit confirmed before it, or the unit pulled
// before it (under each removal policy) and plugged back for a second run of the wizard. Each
// walk is judged to its end by the model; the second run of a pull completes the update.
TEST(RandomWalks, ExitAndPullAtEveryCallOfEachTransfer)
{
    StartWalkWatchdog(60);
    for (const bool firmware : {true, false}) {
        for (const MomentAction action : {MomentAction::Exit, MomentAction::Pull}) {
            for (const bool cached : {false, true}) {
                if (action == MomentAction::Exit && cached) {
                    continue;  // Exit writes nothing the policy would keep or lose
                }
                unsigned calls = 0;
                for (unsigned call = 1; call < 256; ++call) {
                    const WalkResult result = RunWalk(MomentSeed(firmware, action, cached, call));
                    ASSERT_TRUE(result.passed) << DescribeWalk(result);
                    if (!MomentReached(result)) {
                        break;
                    }
                    calls = call;
                }
                // The scan, the free space, the removals, the copies with their flushes and
                // read-backs, the renames and the eject: well over ten calls in each transfer.
                EXPECT_GE(calls, 10u) << (firmware ? "firmware" : "data") << " transfer, "
                                      << (action == MomentAction::Exit ? "exit" : "pull");
            }
        }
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
// 7381: Exit confirmed while the firmware transfer had not written yet: the transfer stops
//     there and posts nothing more (the model once expected it to write and eject).
// 19372: the unit write-protected during the data's read-back: the damaged copy can be neither
//     removed nor emptied and message 130 stands at step 9 (the table once had it in passing).
// 1760: Exit confirmed while the firmware transfer was past its last look at the end; a
//     transfer that stopped after its copy left its staging copy unnamed and posted nothing.
// 6685: the same for the data transfer, stopped between two of its copies (the fixed set
//     catches neither).
// 248757: a pull under "Better performance" brought back the old firmware file the transfer
//     had just removed; the model's allowance for it expected 16 after 20, which only the data
//     transfer posts.
INSTANTIATE_TEST_SUITE_P(Seeds, FoundFaults,
                         testing::Values(uint64_t{67}, uint64_t{1089}, uint64_t{98}, uint64_t{1585},
                                         uint64_t{7381}, uint64_t{19372}, uint64_t{1760}, uint64_t{6685},
                                         uint64_t{248757}));

}  // namespace
