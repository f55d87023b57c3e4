/*
 * Drives the mirror's Apply against a real simulated plant held in memory, with no service or COM
 * involved. Each test brings a plant to a known state, pushes host states through a mirror sharing
 * that plant, then reads the plant back as an up flag and a down count. The table covers single
 * pushes, the second test unknown hosts and hosts that start down, and the last one concurrent
 * pushes.
 */
#include "winrt/host_state_mirror.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ttmx::winrt {
namespace {

using standins::SimulatedPlant;

struct HostState {
    bool up;
    LONG downCount;
    bool operator==(const HostState& other) const { return up == other.up && downCount == other.downCount; }
};

HostState StateOf(const SimulatedPlant& plant, const wchar_t* host) {
    return {plant.IsHostUp(host), plant.HostDownCount(host)};
}

// One push after the plant's own start: whether it is taken, and the plant's state after it.
TEST(HostStateMirror, TakesOnlyNewerStatesAndReplaysMissedDowns) {
    struct Case {
        const char* what;
        HostState before;  // reached from up, 0 downs
        HostState pushed;
        bool taken;
        HostState after;
    };
    // Order follows 2 * downCount, less 1 when down: the older up {true, 1} lies at 2, behind
    // {false, 2} at 3, and is refused. From {true, 1}, a push of {false, 3} lies at 5 and replays
    // two downs.
    const Case cases[] = {
        {"the same state", {true, 1}, {true, 1}, false, {true, 1}},
        {"an older down", {true, 1}, {false, 1}, false, {true, 1}},
        {"an older up", {false, 2}, {true, 1}, false, {false, 2}},
        {"the next down", {true, 0}, {false, 1}, true, {false, 1}},
        {"the next up", {false, 1}, {true, 1}, true, {true, 1}},
        {"two downs ahead, down", {true, 1}, {false, 3}, true, {false, 3}},
        {"one down ahead, up", {false, 1}, {true, 2}, true, {true, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto plant = std::make_shared<SimulatedPlant>();
        plant->AddHost(L"PC7A");
        // Only a down raises the count, so {false, 2} is reached by down, up, down; the last up is
        // left out when the case starts down.
        for (LONG i = 1; i <= c.before.downCount; ++i) {
            plant->SetHostUp(L"PC7A", false);
            if (i < c.before.downCount || c.before.up) {
                plant->SetHostUp(L"PC7A", true);
            }
        }
        ASSERT_EQ(c.before, StateOf(*plant, L"PC7A"));
        HostStateMirror mirror(plant);
        EXPECT_EQ(c.taken, mirror.Apply(L"PC7A", c.pushed.up, c.pushed.downCount));
        EXPECT_EQ(c.after, StateOf(*plant, L"PC7A"));
    }
}

TEST(HostStateMirror, AddsAnUnknownHostAndTakesAHostThatStartsDown) {
    auto plant = std::make_shared<SimulatedPlant>();
    plant->AddHost(L"PC7B", false);  // down in the plant file: both processes count one down
    HostStateMirror mirror(plant);
    EXPECT_FALSE(mirror.Apply(L"PC7B", false, 1)) << "the state both loaded";
    EXPECT_TRUE(mirror.Apply(L"PC5", false, 1));
    EXPECT_EQ((HostState{false, 1}), StateOf(*plant, L"PC5"));
    // Position 0 is not ahead of anything; it is taken because an unknown host skips the
    // comparison.
    EXPECT_TRUE(mirror.Apply(L"pc6", true, 0)) << "a host the plant never heard of, even in its first state";
    EXPECT_TRUE(plant->HasHost(L"PC6"));
    EXPECT_TRUE(mirror.Apply(L"PC7B", true, 1)) << "up after starting down";
    EXPECT_EQ((HostState{true, 1}), StateOf(*plant, L"PC7B"));
}

// The pushes of one host arrive on many threads in any order; the plant ends at the newest.
TEST(HostStateMirror, PushesInAnyOrderFromManyThreadsEndAtTheNewest) {
    auto plant = std::make_shared<SimulatedPlant>();
    plant->AddHost(L"PC7A");
    HostStateMirror mirror(plant);
    constexpr LONG kDowns = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (LONG i = 1; i <= kDowns; ++i) {
                const LONG count = t % 2 ? i : kDowns + 1 - i;  // half of them newest first
                mirror.Apply(L"PC7A", false, count);
                mirror.Apply(L"PC7A", true, count);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // {true, kDowns} is the furthest state pushed, so nothing can displace it; a down replayed
    // twice would leave the count above 200.
    EXPECT_EQ((HostState{true, kDowns}), StateOf(*plant, L"PC7A"));
}

}  // namespace
}  // namespace ttmx::winrt
