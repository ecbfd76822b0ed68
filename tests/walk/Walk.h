#pragma once
// Seeded random walks through the whole wizard: the real dialog, its real workers and
// procedures, over the demo's emulated unit (its volume a folder of the test fakes) and a
// headless window. A seed decides every event: the owner's clicks, the unit's plugging and
// conditions, the messages the window handles and each step of each worker. Workers stop at
// every call into the device and file services until the walk lets them go on, one at a time,
// so a walk runs the same way every time its seed is given, and a unit event can fall between
// any two calls of a copy, a check or an eject.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct WalkStats {
    uint64_t walks = 0;
    uint64_t events = 0;
    std::map<std::string, uint64_t> byKind;
    std::map<std::pair<std::string, int>, uint64_t> byKindAndStep;
    std::map<int, uint64_t> endsByResult;  // the wizard's result: 1 another product, 2 Exit
    std::map<std::pair<int, unsigned>, uint64_t> pages;  // (step, message) seen after an event
    std::map<std::string, uint64_t> roads;  // cooperative walks: "road -> what it reached"
    std::map<std::string, uint64_t> errorPages;  // "damage: text" of each error page 112 seen
    std::map<std::string, uint64_t> allowances;  // runs judged by an allowance, by its reason
    std::map<std::string, uint64_t> policies;    // walks by the removal policy of their unit's volume
    uint64_t leftoverStarts = 0;                 // walks whose unit starts with earlier runs' leftovers

    void Add(const WalkStats& other);
};

struct WalkResult {
    uint64_t seed = 0;
    bool passed = true;
    std::string violation;            // the first invariant broken
    std::vector<std::string> events;  // every event, as "kind@step"
    int endResult = 0;
    bool momentReached = false;       // a moment seed: its call was reached
    std::vector<std::string> log;     // the wizard's diagnostics log, for a failed walk
};

// The unit conditions of the cooperative walks (sound, each version, each fault, a damaged
// package, a refused signature, ...).
constexpr size_t kCooperativeRoads = 20;
// The damaged packages the walks carry: errors 101, 103, 105, 109, 110, 114 and 115 of the reader.
constexpr size_t kPackageDamages = 7;

// The walks that stop a transfer at one of its calls on purpose: the owner confirms Exit there,
// or pulls the unit there (and plugs it back, and runs the wizard again). `call` counts the
// transfer's calls from 1 (the scan's, the free space's, each removal, copy, flush, read-back
// and rename, the eject's). Their seeds lie above every random one.
enum class MomentAction { Exit, Pull };
uint64_t MomentSeed(bool firmware, MomentAction action, bool cachedVolume, unsigned call);
// Whether the walk of a moment seed reached the transfer's call (false: the transfer has fewer).
bool MomentReached(const WalkResult& result);

// Runs the walk of `seed`; adds what it saw to `stats` when given.
WalkResult RunWalk(uint64_t seed, WalkStats* stats = nullptr);

// The walk's seed, violation and events, for a failure report.
std::string DescribeWalk(const WalkResult& result);

// Ends the process with a report when one walk event takes longer than `seconds`: a hang.
void StartWalkWatchdog(int seconds);
