// The component over a real plant with one host cut off by nftables: a silent host, whose
// connects hang instead of being refused. Needs root and nft; skipped with the reason otherwise.
// Run alone (RUN_SERIAL): the call rates it records before and during the isolation are for the
// record, and a quiet machine makes them telling.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "comkit/bstr.h"
#include "plant/channel_settings.h"
#include "plant/pair_arbiter.h"
#include "tests/support/paired_caller.h"
#include "tests/support/plant_component_fixture.h"

namespace ttmx::plant {
namespace {

using Clock = test::PlantClock;
using Answer = test::PlantAnswer;
using EndToEndTest = test::PlantComponentTest;
using std::chrono::milliseconds;
using test::kPhaseLimit;
using test::PollUntil;

// Calls through the component answered in [from, to).
size_t CountAnswered(const std::vector<test::PairedCaller::Call>& calls, Clock::time_point from,
                     Clock::time_point to) {
    return std::count_if(calls.begin(), calls.end(), [&](const test::PairedCaller::Call& call) {
        return SUCCEEDED(call.hr) && call.at >= from && call.at < to;
    });
}

// A host cut off by the firewall (connects hang instead of being refused) holds up only the calls
// to its own server, each at most for a call's deadline, while the calls to every other server go
// on, none of them waiting for the silent host; the pair moves to the standby once keepalive has
// found the master silent.
//
// That no call to Plant8 waits for PC7A is counted, not timed: every call to Plant7 that the
// silent host held had calls to Plant8 begun and answered inside it. A Plant8 call that waited
// for PC7A would end only after the call that held it, so inside a held call none would end. How
// fast the machine is decides how many end inside, not whether any do. (Each call to Plant8 is
// also set beside the same read made straight to PC8A, and the component's share of a call before
// and during the isolation is recorded, with the calls per second: figures that a loaded machine
// moves by more than any margin would allow, so they are not asserted.)
TEST_F(EndToEndTest, ASilentHostHoldsUpOnlyItsOwnServersCallsAndOnlyUpToTheDeadline) {
    std::string why;
    if (!test::ScopedIsolation::Available(&why)) {
        GTEST_SKIP() << why;
    }
    // Found silent by keepalive (about 2 s), then the switch-over as after a kill.
    constexpr milliseconds kSilentSwitchOverBound{6000};
    constexpr milliseconds kWarmUp{500};
    constexpr milliseconds kWindow{2000};
    // A call to a live host is answered in milliseconds; one that lasts this long was held by the
    // silent host (at the connect, or until the call's deadline).
    constexpr milliseconds kHeld = kConnectDeadline / 2;
    ASSERT_EQ(m_component->AnsweringHost(L"Plant7::").value, L"PC7A");
    ASSERT_EQ(m_component->AnsweringHost(L"Plant8::").value, L"PC8A");
    test::PairedCaller plant8(*m_component, L"Plant8::", "Plant8", *m_plant.Addresses().HostAddress(L"PC8A"));
    StartCaller({L"Plant7::"});
    std::this_thread::sleep_for(kWarmUp + kWindow);

    const Clock::time_point isolated = Clock::now();
    test::ScopedIsolation isolation(m_plant, L"PC7A");
    ASSERT_TRUE(isolation.Active());
    const Clock::time_point cutOff = Clock::now();
    std::this_thread::sleep_for(kWindow);
    ASSERT_TRUE(
        PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7B", isolated); }, kSilentSwitchOverBound));
    StopCaller();
    plant8.Stop();
    isolation.Lift();

    const std::vector<test::PairedCaller::Call> calls = plant8.Calls();
    size_t heldCalls = 0;
    size_t plant8CallsInsideHeld = 0;
    for (const Answer& answer : Answers()) {
        if (answer.prefix != L"Plant7::" || answer.began < cutOff || answer.at - answer.began < kHeld) {
            continue;
        }
        ++heldCalls;
        const size_t inside = std::count_if(calls.begin(), calls.end(), [&](const test::PairedCaller::Call& call) {
            return SUCCEEDED(call.hr) && call.began > answer.began && call.at < answer.at;
        });
        plant8CallsInsideHeld += inside;
        EXPECT_GT(inside, 0u) << "no call to Plant8 was answered while PC7A held a call to Plant7 for "
                              << std::chrono::duration_cast<milliseconds>(answer.at - answer.began).count()
                              << " ms";
    }
    EXPECT_GT(heldCalls, 0u) << "the silent host held no call to Plant7";
    RecordProperty("plant7_calls_held", static_cast<int>(heldCalls));
    RecordProperty("plant8_calls_inside_held", static_cast<int>(plant8CallsInsideHeld));

    const double shareBefore = plant8.ComponentShare(isolated - kWindow, isolated);
    const double shareDuring = plant8.ComponentShare(cutOff, cutOff + kWindow);
    if (shareBefore > 0 && shareDuring > 0) {
        RecordProperty("plant8_rate_ratio", std::to_string(shareBefore / shareDuring));
    }
    const double callsBefore = static_cast<double>(CountAnswered(calls, isolated - kWindow, isolated));
    const double callsDuring = static_cast<double>(CountAnswered(calls, cutOff, cutOff + kWindow));
    if (callsBefore > 0) {
        RecordProperty("plant8_calls_ratio", std::to_string(callsDuring / callsBefore));
    }
    for (const test::PairedCaller::Call& call : calls) {
        EXPECT_EQ(call.host, L"PC8A");
        EXPECT_LT(call.at - call.began, kHeld) << "a call to Plant8 waited for PC7A";
    }
    for (const Answer& answer : Answers()) {
        EXPECT_LE(answer.at - answer.began, kCallDeadline + milliseconds(500));
        if (SUCCEEDED(answer.hr)) {
            EXPECT_TRUE(answer.host == L"PC7B" || answer.began < cutOff) << "PC7A answered while cut off";
        }
    }
}

}  // namespace
}  // namespace ttmx::plant
