/*
 * Checks the master and state rules of PairStates against a simulated plant: the choice at the
 * start, a switch-over, and hosts going down and up. Most tests use the default plant, where
 * Plant7 and Plant8 are redundant and Plant9 is a single server; one builds its own plant so that
 * hosts are down before the states are made. Names are given in mixed case on purpose in several
 * places, since lookups must ignore case.
 */
#include "winrt/pair_states.h"

#include <gtest/gtest.h>

#include "services/redundancy.h"

namespace ttmx::winrt {
namespace {

using standins::SimulatedPlant;

class PairStatesTest : public testing::Test {
  protected:
    // The marker text stays in place if Master leaves the string alone, so a failed lookup cannot
    // pass for a pair without master, which is the empty string.
    std::wstring MasterOf(const wchar_t* server) const {
        std::wstring host = L"(unset)";
        EXPECT_EQ(S_OK, m_states.Master(server, &host));
        return host;
    }

    // Declared before m_states, which is initialised from it; members are built in this order.
    std::shared_ptr<SimulatedPlant> m_plant = SimulatedPlant::MakeDefault();
    PairStates m_states{m_plant};
};

TEST_F(PairStatesTest, FirstHostOfEachPairStartsAsMasterAndSinglesAreFirstRank) {
    EXPECT_EQ(L"PC7A", MasterOf(L"Plant7"));
    EXPECT_EQ(L"PC8A", MasterOf(L"plant8"));
    EXPECT_EQ(L"PC9", MasterOf(L"Plant9"));
    std::wstring host;
    EXPECT_EQ(E_INVALIDARG, m_states.Master(L"Plant1", &host));
    const std::pair<const wchar_t*, LONG> expected[] = {
        {L"PC7A", kRedundancyStateFirstRank}, {L"pc7b", kRedundancyStateLowerRank},
        {L"PC8A", kRedundancyStateFirstRank}, {L"PC8B", kRedundancyStateLowerRank},
        {L"PC9", kRedundancyStateFirstRank},  {L"PCX", kRedundancyStateNone},
    };
    for (const auto& [name, state] : expected) {
        EXPECT_EQ(state, m_states.HostState(name)) << static_cast<const void*>(name);
    }
}

TEST_F(PairStatesTest, PairWithItsFirstHostDownStartsWithTheSecondOrWithoutMaster) {
    // A2 is not added on its own, yet is expected as master of One, so AddServer has to bring it
    // in as an up host. Two has both hosts down and so no master.
    auto plant = std::make_shared<SimulatedPlant>();
    plant->AddHost(L"A1", false);
    plant->AddHost(L"B1", false);
    plant->AddHost(L"B2", false);
    plant->AddServer(L"One", L"A1", L"A2");
    plant->AddServer(L"Two", L"B1", L"B2");
    PairStates states(plant);
    std::wstring master;
    ASSERT_EQ(S_OK, states.Master(L"One", &master));
    EXPECT_EQ(L"A2", master);
    ASSERT_EQ(S_OK, states.Master(L"Two", &master));
    EXPECT_EQ(L"", master);
    EXPECT_EQ(kRedundancyStateNone, states.HostState(L"B2"));
}

TEST_F(PairStatesTest, SwitchOverSwapsMasterAndStandbyOfThatPairOnly) {
    HostPair pair;
    std::wstring master;
    ASSERT_EQ(S_OK, m_states.SwitchOver(L"PLANT7", &pair, &master));
    EXPECT_EQ((HostPair{L"PC7A", L"PC7B"}), pair);
    EXPECT_EQ(L"PC7B", master);
    EXPECT_EQ(kRedundancyStateLowerRank, m_states.HostState(L"PC7A"));
    EXPECT_EQ(kRedundancyStateFirstRank, m_states.HostState(L"PC7B"));
    EXPECT_EQ(L"PC8A", MasterOf(L"Plant8"));
    // The second switch goes back to PC7A, which shows that the standby is always the other host
    // and not simply PC2.
    ASSERT_EQ(S_OK, m_states.SwitchOver(L"Plant7", &pair, &master));
    EXPECT_EQ(L"PC7A", master);

    EXPECT_EQ(E_INVALIDARG, m_states.SwitchOver(L"Plant9", &pair, &master)) << "a single server";
    EXPECT_EQ(E_INVALIDARG, m_states.SwitchOver(L"Plant1", &pair, &master)) << "an unknown server";
    // PC7B is the standby at this point, so taking it down leaves PC7A master; the refused switch
    // must not move it either.
    m_states.SetHostUp(L"PC7B", false);
    EXPECT_EQ(kSwitchOverNeedsBothHosts, m_states.SwitchOver(L"Plant7", &pair, &master));
    EXPECT_EQ(L"PC7A", MasterOf(L"Plant7"));
}

// Each step of a host's life, with the pairs to notify and the master afterwards.
TEST_F(PairStatesTest, HostsGoingDownAndUpMoveTheMasterAsTheServiceDoes) {
    struct Step {
        const wchar_t* host;
        bool up;
        std::vector<HostPair> changed;
        const wchar_t* master7;
    };
    const HostPair pair7{L"PC7A", L"PC7B"};
    const Step steps[] = {
        {L"PC7A", false, {pair7}, L"PC7B"},  // the master hands over
        {L"PC7A", false, {}, L"PC7B"},       // no change, nothing to tell
        {L"PC7B", false, {pair7}, L""},      // both down: no master
        {L"pc7b", true, {pair7}, L"PC7B"},   // the first back is master
        {L"PC7A", true, {pair7}, L"PC7B"},   // the next back is standby
        {L"PC9", false, {{L"PC9", L""}}, L"PC7B"},
        {L"PCNEW", false, {}, L"PC7B"},  // a host of no server
    };
    // The steps share one fixture and build on each other, so their order matters: PC7B is master
    // at the end only because it came back before PC7A.
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << (step.up ? "up" : "down") << " " << step.changed.size());
        EXPECT_EQ(step.changed, m_states.SetHostUp(step.host, step.up));
        EXPECT_EQ(step.up, m_plant->IsHostUp(step.host));
        EXPECT_EQ(step.master7, MasterOf(L"Plant7"));
    }
    EXPECT_EQ(kRedundancyStateNone, m_states.HostState(L"PC9"));
    EXPECT_EQ(kRedundancyStateLowerRank, m_states.HostState(L"PC7A"));
    // PC7A was reported down twice in the steps, but the repeat returns before it reaches the
    // plant, so the count is 1.
    EXPECT_EQ(1, m_plant->HostDownCount(L"PC7A")) << "the plant counts each time it went down";
}

}  // namespace
}  // namespace ttmx::winrt
