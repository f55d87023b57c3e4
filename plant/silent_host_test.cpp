// The component over a real plant with one host cut off by nftables: a silent host, whose
// connects hang instead of being refused. Needs root and nft; skipped with the reason otherwise.
// Run alone (RUN_SERIAL), as it compares call rates before and during the isolation.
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
// on at full rate, none of them waiting for the silent host; the pair moves to the standby once
// keepalive has found the master silent.
//
// The rate is the component's own: each call to Plant8 is followed by the same read made straight
// to PC8A, and the component's share of a call (through it over direct) is compared before and
// during the isolation. Plain calls per second move with the load of the machine by more than the
// margin (two windows with no fault in them differ by 0.88 to 1.9 on a shared machine, and a direct
// caller's rate with them), while the share moves by a few per cent; it grows only when the
// component makes the call wait.
TEST_F(EndToEndTest, ASilentHostHoldsUpOnlyItsOwnServersCallsAndOnlyUpToTheDeadline) {
    std::string why;
    if (!test::ScopedIsolation::Available(&why)) {
        GTEST_SKIP() << why;
    }
    // Found silent by keepalive (about 2 s), then the switch-over as after a kill.
    constexpr milliseconds kSilentSwitchOverBound{6000};
    constexpr milliseconds kWarmUp{500};
    constexpr milliseconds kWindow{2000};
    constexpr double kLeastRateRatio = 0.9;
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

    const double shareBefore = plant8.ComponentShare(isolated - kWindow, isolated);
    const double shareDuring = plant8.ComponentShare(cutOff, cutOff + kWindow);
    ASSERT_GT(shareBefore, 0.0);
    ASSERT_GT(shareDuring, 0.0);
    const double rateRatio = shareBefore / shareDuring;
    RecordProperty("plant8_rate_ratio", std::to_string(rateRatio));
    EXPECT_GE(rateRatio, kLeastRateRatio) << "the component's share of a call to Plant8 grew from "
                                          << shareBefore << " to " << shareDuring << " while PC7A was silent";
    // Calls per second as they came, for the record, and never halved.
    const std::vector<test::PairedCaller::Call> calls = plant8.Calls();
    const double callsBefore = static_cast<double>(CountAnswered(calls, isolated - kWindow, isolated));
    const double callsDuring = static_cast<double>(CountAnswered(calls, cutOff, cutOff + kWindow));
    RecordProperty("plant8_calls_ratio", std::to_string(callsDuring / callsBefore));
    EXPECT_GT(callsDuring, 0.5 * callsBefore)
        << callsBefore << " calls before, " << callsDuring << " while PC7A was silent";
    for (const test::PairedCaller::Call& call : calls) {
        EXPECT_EQ(call.host, L"PC8A");
        EXPECT_LT(call.at - call.began, kConnectDeadline / 2) << "a call to Plant8 waited for PC7A";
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
