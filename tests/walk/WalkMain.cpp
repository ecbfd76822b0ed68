// scripts/walk [count] [seed]: runs `count` walks (default 1000) from seed `seed` on (default
// 1), reports walks per second and the events seen by kind and by step, and stops with a
// non-zero exit at the first walk that breaks an invariant, printing its seed and events.
// `scripts/walk 1 <seed>` replays one walk exactly.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "walk/Walk.h"
#include "walk/WalkTable.h"

namespace {

// Steps run from 0 to 12, the last being where the model goes on notification 14. The value sets
// both the table's columns and the range searched for events never reached, so a step added to the
// wizard without raising it would appear in neither.
constexpr int kSteps = 13;

// Runs once per program run, either after the last walk or at the first failing one, so the
// figures may cover fewer walks than were asked for. It only reads the statistics and prints; gaps
// in coverage are listed but do not change the exit code.
void Report(const WalkStats& stats, double seconds)
{
    std::printf("\n%llu walks, %llu events in %.1f s: %.1f walks/s\n", static_cast<unsigned long long>(stats.walks),
                static_cast<unsigned long long>(stats.events), seconds, seconds > 0 ? stats.walks / seconds : 0.0);
    std::printf("ends: ");
    for (const auto& end : stats.endsByResult) {
        std::printf("result %d: %llu  ", end.first, static_cast<unsigned long long>(end.second));
    }
    // The legend matches the results the model ends with: 2 when Exit's box is answered OK, 1 when
    // the other product's box is.
    std::printf("(2 Exit, 1 another product)\nunits by removal policy: ");
    for (const auto& policy : stats.policies) {
        std::printf("%s %llu  ", policy.first.c_str(), static_cast<unsigned long long>(policy.second));
    }
    // The column widths here (14, 10, then 7 per step) must stay equal to those of the rows below,
    // or the headings drift off their figures.
    std::printf("(units with earlier runs' leftovers: %llu)\n\nevents by kind and by step at the event\n%-14s %10s",
                static_cast<unsigned long long>(stats.leftoverStarts), "kind", "all");
    for (int step = 0; step < kSteps; ++step) {
        std::printf(" %7d", step);
    }
    std::printf("\n");
    for (const auto& kind : stats.byKind) {
        std::printf("%-14s %10llu", kind.first.c_str(), static_cast<unsigned long long>(kind.second));
        for (int step = 0; step < kSteps; ++step) {
            // The statistics are const, so operator[] cannot be used; a kind that never occurred
            // at a step has no entry and prints as 0.
            const auto found = stats.byKindAndStep.find({kind.first, step});
            std::printf(" %7llu", found == stats.byKindAndStep.end() ? 0ull
                                                                      : static_cast<unsigned long long>(found->second));
        }
        std::printf("\n");
    }
    // Unit events and conditions can happen at every step; a copy can be cut only while a
    // transfer runs (steps 5 and 9).
    static const char* const kEverywhere[] = {"plug",       "unplug",      "replug",    "sibling+", "sibling-",
                                              "other+",     "other-",      "window+",   "window-",  "full+",
                                              "full-",      "protect+",    "protect-",  "unreadable+",
                                              "unreadable-", "keepsold+",  "keepsold-", "wait",     "exit"};
    std::string missing;
    for (const char* kind : kEverywhere) {
        for (int step = 0; step < kSteps; ++step) {
            // A missing pair is listed as kind@step, for example " replug@7".
            if (stats.byKindAndStep.count({kind, step}) == 0) {
                missing += " " + std::string(kind) + "@" + std::to_string(step);
            }
        }
    }
    for (int step : {5, 9}) {
        if (stats.byKindAndStep.count({"cut-copy", step}) == 0) {
            missing += " cut-copy@" + std::to_string(step);
        }
    }
    std::printf("\nnot reached:%s\n", missing.empty() ? " none" : missing.c_str());
    std::printf("error pages 112 by the walk's damage and the code shown:");
    for (const auto& page : stats.errorPages) {
        std::printf(" [%s] %llu", page.first.c_str(), static_cast<unsigned long long>(page.second));
    }
    std::printf("\nruns judged by an allowance (the walk cannot follow each name through a pull):\n");
    for (const auto& allowance : stats.allowances) {
        std::printf("  %-100s %llu\n", allowance.first.c_str(), static_cast<unsigned long long>(allowance.second));
    }
    if (stats.allowances.empty()) {
        std::printf("  none\n");
    }
    std::printf("\ncooperative walks, by road and what they reached:\n");
    for (const auto& road : stats.roads) {
        std::printf("  %-60s %llu\n", road.first.c_str(), static_cast<unsigned long long>(road.second));
    }
    // Pages of the table never seen (the walks carry a sound package: no error page).
    std::string unseen;
    // The set merges table rows that share a step and a message, so the totals below count
    // distinct pairs. Step comes first, as in the keys of stats.pages, while the printed form is
    // message@step.
    std::set<std::pair<int, unsigned>> rows;
    for (const AllowedPage& row : AllowedPages()) {
        rows.insert({row.step, row.message});
    }
    for (const auto& row : rows) {
        if (stats.pages.count(row) == 0) {
            unseen += " " + std::to_string(row.second) + "@" + std::to_string(row.first);
        }
    }
    // Each unseen pair adds exactly one '@' to the text, so counting them gives the number unseen:
    // with 40 rows and " 114@2 116@2", 38 are seen.
    std::printf("pages of the table at their steps: %zu of %zu seen; not seen:%s\n", rows.size() - std::count(
                    unseen.begin(), unseen.end(), '@'), rows.size(), unseen.empty() ? " none" : unseen.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is not a number parses as 0, which runs no walk and still exits with 0.
    const unsigned long long count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    const unsigned long long first = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    StartWalkWatchdog(30);
    WalkStats stats;
    const auto start = std::chrono::steady_clock::now();
    auto lastReport = start;
    for (unsigned long long i = 0; i < count; ++i) {
        // Seeds are consecutive: count 3 from seed 7 runs 7, 8 and 9. The same statistics object
        // goes to each walk, so the report covers them together.
        const WalkResult result = RunWalk(first + i, &stats);
        // A single walk is described even when it passes, so a replay shows its events.
        if (!result.passed || count == 1) {
            std::printf("%s", DescribeWalk(result).c_str());
        }
        if (!result.passed) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            Report(stats, seconds);
            return 1;
        }
        const auto now = std::chrono::steady_clock::now();
        // The clock is read only between walks, so a long walk delays the progress line.
        if (now - lastReport > std::chrono::seconds(30)) {
            lastReport = now;
            const double seconds = std::chrono::duration<double>(now - start).count();
            std::printf("%llu walks, %.1f walks/s\n", i + 1, (i + 1) / seconds);
            // Output sent to a file or pipe is usually block-buffered; without the flush, progress
            // would show up late.
            std::fflush(stdout);
        }
    }
    Report(stats, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
