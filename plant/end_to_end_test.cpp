// The component over a real plant on loopback addresses: reads through several prefixes while the
// master of a pair is killed with SIGKILL and comes back.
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

// After the master's process is killed, the standby answers within this bound: the redundancy
// service sees the broken health watch at once and the component moves to the standby when it is
// told; a call in between fails with the code of a lost connection.
constexpr milliseconds kSwitchOverBound{3000};
constexpr milliseconds kSettle{300};

TEST_F(EndToEndTest, AKilledMasterIsFollowedAndEveryAnswerComesFromTheActiveHost) {
    RemoteRead speed = m_component->Read(L"Plant7::Motor1.Speed");
    ASSERT_EQ(speed.hr, S_OK);
    EXPECT_EQ(speed.value, L"r8:1450");
    EXPECT_EQ(m_component->AnsweringHost(L"Plant7::").value, L"PC7A");
    EXPECT_EQ(m_component->AnsweringHost(L"Office::").hr, E_INVALIDARG) << "the local server has no host tag";

    StartCaller({L"Plant7::", L"Plant8::", L"Plant9::"});
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant9::", L"PC9", start); }, kPhaseLimit));

    const Clock::time_point killed = Clock::now();
    ASSERT_TRUE(m_plant.Kill(L"PC7A"));
    const Clock::time_point gone = Clock::now();  // the process has been reaped
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7B", killed); }, kPhaseLimit));
    Clock::time_point firstByStandby = Clock::time_point::max();
    for (const Answer& answer : Answers()) {
        if (answer.at >= killed && answer.prefix == L"Plant7::" && answer.host == L"PC7B") {
            firstByStandby = std::min(firstByStandby, answer.at);
        }
    }
    EXPECT_LT(firstByStandby - killed, kSwitchOverBound);

    std::string error;
    ASSERT_TRUE(m_plant.Restart(L"PC7A", &error)) << error;
    std::this_thread::sleep_for(kSettle);
    const Clock::time_point settled = Clock::now();
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7B", settled); }, kPhaseLimit));
    StopCaller();

    // Every call was answered by the pair's master of the moment, or failed with a failure code:
    // PC7A only by calls made before its process was gone, PC7B only by calls answered after the
    // kill, and never PC7A again after it came back as standby.
    RecordProperty("failed_calls", static_cast<int>(ExpectEveryAnswerFromTheActiveHost(gone, killed)));

    // The returning host is standby, and the redundancy service says so.
    ExpectPairStates(L"PC7A", L"PC7B", kPlantStandby, kPlantMaster);
    // Calls made since then are still answered by the master, PC7B.
    const Clock::time_point standby = Clock::now();
    StartCaller({L"Plant7::"});
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7B", standby); }, kPhaseLimit));
    StopCaller();
    for (const Answer& answer : Answers()) {
        if (answer.began >= standby && SUCCEEDED(answer.hr)) {
            EXPECT_EQ(answer.host, L"PC7B");
        }
    }

    // The release ends every thread, proxy, watch and sink of the stand-ins.
    ReleaseAndExpectNothingLeft();

    m_plant.StopAll();
    for (const wchar_t* host : {L"PC7A", L"PC7B", L"PC8A", L"PC8B", L"PC9"}) {
        EXPECT_FALSE(m_plant.IsRunning(host)) << host;
    }
}

// A host that stays down for longer than the engine's longest reconnect backoff and then returns
// is used again by the first call once the redundancy service reports it: no proxy sits out a
// backoff of its own, since each proxy makes its own channel with connection state of its own.
TEST_F(EndToEndTest, AHostDownLongerThanTheBackoffIsUsedByTheFirstCallOnceItIsBack) {
    ASSERT_EQ(m_component->AnsweringHost(L"Plant9::").value, L"PC9");
    ASSERT_TRUE(m_plant.Kill(L"PC9"));
    const Clock::time_point downUntil = Clock::now() + 3 * kMaxReconnectBackoff;
    int failed = 0;
    int answered = 0;
    while (Clock::now() < downUntil) {
        (FAILED(m_component->AnsweringHost(L"Plant9::").hr) ? failed : answered) += 1;
        std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_GT(failed, 0);
    EXPECT_EQ(answered, 0) << "a call was answered while PC9 was down";

    std::string error;
    ASSERT_TRUE(m_plant.Restart(L"PC9", &error)) << error;
    const Clock::time_point serving = Clock::now();
    comkit::CComPtr<IRedundancyState2> service;
    ASSERT_EQ(CoCreateInstance(CLSID_RedundancyState2, nullptr, CLSCTX_ALL, IID_IRedundancyState2,
                               service.put_void()),
              S_OK);
    comkit::CComBSTR pc1(L"PC9");
    comkit::CComBSTR pc2(L"");
    comkit::CComBSTR application(kRedundancyApplication);
    LONG state1 = 0;
    LONG state2 = 0;
    // The redundancy service's own watch of PC9 reconnects within the reconnect backoff.
    ASSERT_TRUE(PollUntil(
        [&] {
            return service->QueryMasterSync2(pc1, pc2, application, &state1, &state2) == S_OK &&
                   state1 == kPlantMaster;
        },
        kMaxReconnectBackoff + milliseconds(2000)));
    const RemoteRead first = m_component->AnsweringHost(L"Plant9::");
    EXPECT_EQ(first.hr, S_OK);
    EXPECT_EQ(first.value, L"PC9");
    EXPECT_LT(Clock::now() - serving, kMaxReconnectBackoff + milliseconds(2000));
}

// A master whose process is killed and started again at once is not taken for one still down:
// a single host (PC9) is used again by the calls made once it serves, and they do not go on
// failing; the master of a pair (PC7A) comes back as standby, and when its partner dies in turn
// it is master again and answers.
TEST_F(EndToEndTest, AMasterThatRestartsAtOnceIsUsedAgainAndNotTakenForOneStillDown) {
    ASSERT_EQ(m_component->AnsweringHost(L"Plant7::").value, L"PC7A");
    ASSERT_EQ(m_component->AnsweringHost(L"Plant9::").value, L"PC9");
    StartCaller({L"Plant7::", L"Plant9::"});
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant9::", L"PC9", start); }, kPhaseLimit));

    std::string error;
    ASSERT_TRUE(m_plant.Kill(L"PC9"));
    ASSERT_TRUE(m_plant.Restart(L"PC9", &error)) << error;
    const Clock::time_point pc9Serving = Clock::now();
    ASSERT_TRUE(m_plant.Kill(L"PC7A"));
    const Clock::time_point pc7aKilled = Clock::now();
    ASSERT_TRUE(m_plant.Restart(L"PC7A", &error)) << error;
    const Clock::time_point pc7aServing = Clock::now();

    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant9::", L"PC9", pc9Serving); }, kSwitchOverBound))
        << "PC9 is not used again after its restart";
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7B", pc7aKilled); }, kPhaseLimit));
    ExpectPairStates(L"PC7A", L"PC7B", kPlantStandby, kPlantMaster);

    // Its partner dies: the restarted host is master again and is used.
    std::this_thread::sleep_for(kSettle);
    ASSERT_TRUE(m_plant.Kill(L"PC7B"));
    const Clock::time_point pc7bKilled = Clock::now();
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7A", pc7bKilled); }, kSwitchOverBound))
        << "the restarted PC7A is not used as master";
    std::this_thread::sleep_for(kSettle);
    StopCaller();

    // Once PC9 answered after its restart, no call to it failed; PC7A answered only before its kill
    // and after its partner's.
    Clock::time_point pc9Back = Clock::time_point::max();
    for (const Answer& answer : Answers()) {
        if (answer.prefix == L"Plant9::" && answer.at >= pc9Serving && SUCCEEDED(answer.hr)) {
            pc9Back = std::min(pc9Back, answer.at);
        }
    }
    EXPECT_LT(pc9Back - pc9Serving, kSwitchOverBound);
    for (const Answer& answer : Answers()) {
        if (answer.prefix == L"Plant9::") {
            if (answer.began > pc9Back) {
                EXPECT_EQ(answer.hr, S_OK) << "a call to the restarted PC9 failed";
                EXPECT_EQ(answer.host, L"PC9");
            }
        } else if (SUCCEEDED(answer.hr) && answer.host == L"PC7A") {
            EXPECT_TRUE(answer.began < pc7aKilled || answer.at > pc7bKilled)
                << "PC7A answered while it was standby";
        }
    }
    EXPECT_LT(pc7aServing - pc7aKilled, test::kPlantStartTimeout);
}

}  // namespace
}  // namespace ttmx::plant
