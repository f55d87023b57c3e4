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
#include "tests/support/plant_component_fixture.h"

namespace ttmx::plant {
namespace {

using Clock = test::PlantClock;
using Answer = test::PlantAnswer;
using EndToEndTest = test::PlantComponentTest;
using std::chrono::milliseconds;
using test::kPhaseLimit;
using test::PollUntil;

// Calls to one prefix answered in [from, to).
size_t CountAnswered(const std::vector<Answer>& answers, const std::wstring& prefix, Clock::time_point from,
                     Clock::time_point to) {
    return std::count_if(answers.begin(), answers.end(), [&](const Answer& answer) {
        return answer.prefix == prefix && SUCCEEDED(answer.hr) && answer.at >= from && answer.at < to;
    });
}

// A host cut off by the firewall (connects hang instead of being refused) holds up only the calls
// to its own server, each at most for a call's deadline, while the calls to every other server go
// on, none of them waiting for the silent host; the pair moves to the standby once keepalive has
// found the master silent.
TEST_F(EndToEndTest, ASilentHostHoldsUpOnlyItsOwnServersCallsAndOnlyUpToTheDeadline) {
    std::string why;
    if (!test::ScopedIsolation::Available(&why)) {
        GTEST_SKIP() << why;
    }
    // Found silent by keepalive (about 2 s), then the switch-over as after a kill.
    constexpr milliseconds kSilentSwitchOverBound{6000};
    constexpr milliseconds kWindow{2000};
    ASSERT_EQ(m_component->AnsweringHost(L"Plant7::").value, L"PC7A");
    ASSERT_EQ(m_component->AnsweringHost(L"Plant8::").value, L"PC8A");
    StartCaller({L"Plant8::"});
    StartCaller({L"Plant7::"});
    const Clock::time_point before = Clock::now();
    std::this_thread::sleep_for(kWindow);

    test::ScopedIsolation isolation(m_plant, L"PC7A");
    ASSERT_TRUE(isolation.Active());
    const Clock::time_point isolated = Clock::now();
    std::this_thread::sleep_for(kWindow);
    const Clock::time_point windowEnd = Clock::now();
    ASSERT_TRUE(
        PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7B", isolated); }, kSilentSwitchOverBound));
    StopCaller();
    isolation.Lift();

    const std::vector<Answer> answers = Answers();
    const double rateBefore =
        static_cast<double>(CountAnswered(answers, L"Plant8::", before, before + kWindow));
    const double rateDuring = static_cast<double>(CountAnswered(answers, L"Plant8::", isolated, windowEnd));
    ASSERT_GT(rateBefore, 0.0);
    // The rate ratio is recorded, not asserted: on a loaded machine it moves by more than the margin
    // of its goal (0.9); the benchmark measures it. What is asserted is that no call to Plant8 waited
    // for PC7A and that Plant8 was answered all through the isolation.
    RecordProperty("plant8_rate_ratio", std::to_string(rateDuring / rateBefore));
    EXPECT_GT(rateDuring, 0.5 * rateBefore)
        << rateBefore << " calls before, " << rateDuring << " while PC7A was silent";
    for (const Answer& answer : answers) {
        if (answer.prefix == L"Plant8::") {
            EXPECT_EQ(answer.host, L"PC8A");
            EXPECT_LT(answer.at - answer.began, kConnectDeadline / 2) << "a call to Plant8 waited for PC7A";
        } else {
            EXPECT_LE(answer.at - answer.began, kCallDeadline + milliseconds(500));
            if (SUCCEEDED(answer.hr)) {
                EXPECT_TRUE(answer.host == L"PC7B" || answer.began < isolated)
                    << "PC7A answered while cut off";
            }
        }
    }
}

}  // namespace
}  // namespace ttmx::plant
