// The component over a plant whose hosts are network namespaces on a bridge (the launcher's
// --netns): the master of a pair is cut off the network by nftables instead of killed, so its
// peers see a silent host. Needs root, network namespaces and nft; skipped with the reason
// otherwise.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "comkit/bstr.h"
#include "plant/channel_settings.h"
#include "plant/pair_arbiter.h"
#include "tests/support/plant_component_fixture.h"

namespace ttmx::plant {
namespace {

using Clock = test::PlantClock;
using Answer = test::PlantAnswer;
using std::chrono::milliseconds;
using test::kPhaseLimit;
using test::PollUntil;

// A silent master is found by keepalive (about 2 s: a ping after 1 s without data, given up 1 s
// later), then the pair switches over as after a kill.
constexpr milliseconds kSilentSwitchOverBound{6000};
constexpr milliseconds kSettle{300};

class NamespacePlantTest : public test::PlantComponentTest {
  protected:
    void SetUp() override {
        std::string why;
        if (!test::RunningPlant::NamespacesAvailable(&why)) {
            GTEST_SKIP() << why;
        }
        StartPlantAndComponent(true);
    }
};

// Whether something the launcher made still exists on this computer.
bool Exists(const std::string& made) {
    std::istringstream line(made);
    std::string kind;
    std::string name;
    line >> kind >> name;
    struct stat info {};
    if (kind == "netns") {
        return stat(("/run/netns/" + name).c_str(), &info) == 0;
    }
    if (kind == "link") {
        return stat(("/sys/class/net/" + name).c_str(), &info) == 0;
    }
    return false;  // a table lives in its host's namespace and goes with it
}

// Whether a process has ended (an ended process not yet reaped by its parent counts as ended).
bool Ended(pid_t pid) {
    if (::kill(pid, 0) != 0) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField;
    std::string name;
    char state = 0;
    stat >> pidField >> name >> state;
    return state == 'Z';
}

TEST_F(NamespacePlantTest, AnIsolatedMasterIsFollowedAndEveryAnswerComesFromTheActiveHost) {
    const std::vector<std::string> made = m_plant.MadeByLauncher();
    ASSERT_FALSE(made.empty());
    for (const std::string& thing : made) {
        EXPECT_TRUE(thing.rfind("nft", 0) == 0 || Exists(thing)) << thing;
    }
    ASSERT_EQ(m_component->AnsweringHost(L"Plant7::").value, L"PC7A");

    StartCaller({L"Plant7::", L"Plant8::", L"Plant9::"});
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant9::", L"PC9", start); }, kPhaseLimit));

    const Clock::time_point isolated = Clock::now();
    test::ScopedIsolation isolation(m_plant, L"PC7A");
    ASSERT_TRUE(isolation.Active());
    const Clock::time_point cutOff = Clock::now();  // the launcher's rules are in place
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7B", isolated); }, kPhaseLimit));
    Clock::time_point firstByStandby = Clock::time_point::max();
    for (const Answer& answer : Answers()) {
        if (answer.at >= isolated && answer.prefix == L"Plant7::" && answer.host == L"PC7B") {
            firstByStandby = std::min(firstByStandby, answer.at);
        }
    }
    EXPECT_LT(firstByStandby - cutOff, kSilentSwitchOverBound);

    // Back on the network, PC7A is standby: the redundancy service's watch of it reconnects.
    isolation.Lift();
    ExpectPairStates(L"PC7A", L"PC7B", kPlantStandby, kPlantMaster);
    std::this_thread::sleep_for(kSettle);
    const Clock::time_point settled = Clock::now();
    ASSERT_TRUE(PollUntil([&] { return AnsweredBy(L"Plant7::", L"PC7B", settled); }, kPhaseLimit));
    StopCaller();

    // PC7A answered only calls made before it was cut off, PC7B only after the cut began, never
    // PC7A again once it was back as standby; every other result is a failure code.
    ExpectEveryAnswerFromTheActiveHost(cutOff, isolated);

    // The release ends every thread, proxy, watch and sink of the stand-ins; the plant's stop
    // ends every process and removes every namespace and link the launcher made.
    ReleaseAndExpectNothingLeft();
    const std::vector<pid_t> processes = m_plant.ProcessIds();
    EXPECT_EQ(processes.size(), 7u) << "six tag servers and the redundancy service";
    m_plant.StopAll();
    for (pid_t pid : processes) {
        EXPECT_TRUE(Ended(pid)) << "the plant's process " << pid << " is left";
    }
    for (const std::string& thing : made) {
        EXPECT_FALSE(Exists(thing)) << thing << " is left";
    }
    EXPECT_TRUE(m_plant.MadeByLauncher().empty());
}

}  // namespace
}  // namespace ttmx::plant
