/*
 * Drives a PairArbiter through serving reports and checks the resulting states, with no servers or
 * clock involved. RunSteps plays a table of reports against one pair that is already deciding. The
 * other tests set up their own arbiter, to check the returned pair indices, the lookup, and what
 * is collected before StartDeciding.
 */
#include "plant/pair_arbiter.h"

#include <gtest/gtest.h>

namespace ttmx::plant {
namespace {

constexpr LONG M = kPlantMaster;
constexpr LONG S = kPlantStandby;
constexpr LONG D = kPlantDown;

struct Step {
    const wchar_t* host;
    bool serving;
    LONG pc1;
    LONG pc2;
};

// Each step builds on the states the previous one left, so the order of a table matters. The
// expected values are those of the whole pair after the step, and the trace gives the failing
// step's index, counted from 0.
void RunSteps(const char* what, std::initializer_list<Step> steps) {
    SCOPED_TRACE(what);
    PairArbiter arbiter;
    arbiter.AddPair(L"PC7A", L"PC7B");
    arbiter.StartDeciding();
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(n++);
        arbiter.SetServing(step.host, step.serving);
        EXPECT_EQ(arbiter.Pairs()[0].states.pc1, step.pc1);
        EXPECT_EQ(arbiter.Pairs()[0].states.pc2, step.pc2);
    }
}

TEST(PairArbiter, MasterStaysUntilItFailsAndAReturningHostIsStandby) {
    RunSteps("both come up: the first is master", {{L"PC7A", true, M, D}, {L"PC7B", true, M, S}});
    // The lower-case name must reach the host added as PC7B. When PC7A joins, the states go from
    // {D, M} to {S, M}, as a serving master is not displaced by PC1.
    RunSteps("PC2 first: it is master, PC1 joins as standby", {{L"pc7b", true, D, M}, {L"PC7A", true, S, M}});
    RunSteps("master dies, standby takes over, the old master returns as standby",
             {{L"PC7A", true, M, D}, {L"PC7B", true, M, S}, {L"PC7A", false, D, M}, {L"PC7A", true, S, M}});
    RunSteps("standby dies and returns: nothing moves",
             {{L"PC7A", true, M, D}, {L"PC7B", true, M, S}, {L"PC7B", false, M, D}, {L"PC7B", true, M, S}});
    // At {D, D} no master is remembered: PC7B leads only because it serves first, and PC7A then
    // joins as standby although it is PC1.
    RunSteps("both down is a state; the first back is master", {{L"PC7A", true, M, D},
                                                                {L"PC7B", true, M, S},
                                                                {L"PC7A", false, D, M},
                                                                {L"PC7B", false, D, D},
                                                                {L"PC7B", true, D, M},
                                                                {L"PC7A", true, S, M}});
}

TEST(PairArbiter, ReportsOnlyThePairsThatChanged) {
    PairArbiter arbiter;
    arbiter.AddPair(L"PC7A", L"PC7B");
    arbiter.AddPair(L"PC9", L"");
    arbiter.StartDeciding();
    // Index 1 is the single host's pair, and pair 0 must not be listed. Its second state is the
    // none value rather than down, as there is no second host.
    EXPECT_EQ(arbiter.SetServing(L"PC9", true), std::vector<size_t>{1});
    EXPECT_EQ(arbiter.Pairs()[1].states, (PairStateValues{M, kRedundancyStateNone}));
    // A repeated report decides the same states again, so no change is returned.
    EXPECT_EQ(arbiter.SetServing(L"PC9", true), std::vector<size_t>{});
    EXPECT_EQ(arbiter.SetServing(L"PC7B", true), std::vector<size_t>{0});
    // The master stays PC7B, but the pair still counts as changed because PC1 goes from down to
    // standby.
    EXPECT_EQ(arbiter.SetServing(L"PC7A", true), std::vector<size_t>{0});  // standby now
    EXPECT_EQ(arbiter.SetServing(L"unknown", true), std::vector<size_t>{});
    EXPECT_EQ(arbiter.Find(L"pc7a", L"PC7B"), 0);
    // The lookup ignores case but not order: swapped names are a different pair.
    EXPECT_EQ(arbiter.Find(L"PC7B", L"PC7A"), -1);
    EXPECT_EQ(arbiter.Find(L"PC9", L""), 1);
}

TEST(PairArbiter, HostsSeenAtStartUpAreAllKnownBeforeTheFirstMasterIsChosen) {
    PairArbiter arbiter;
    arbiter.AddPair(L"PC7A", L"PC7B");
    // The report is recorded, yet the list is empty because no pair is decided before
    // StartDeciding.
    EXPECT_EQ(arbiter.SetServing(L"PC7B", true), std::vector<size_t>{});  // seen first, not yet master
    EXPECT_FALSE(arbiter.AllReported());
    arbiter.SetServing(L"PC7A", true);
    EXPECT_TRUE(arbiter.AllReported());
    EXPECT_EQ(arbiter.Pairs()[0].states, (PairStateValues{D, D}));
    arbiter.StartDeciding();
    EXPECT_EQ(arbiter.Pairs()[0].states, (PairStateValues{M, S}));
}

// A redundancy service that starts again learns the former masters from the hosts: the first
// decision keeps a former master that serves, and falls back to the usual choice otherwise.
TEST(PairArbiter, StartsFromTheFormerMasterWhenItServes) {
    const struct {
        const char* what;
        const wchar_t* former;  // null: none known
        bool up1, up2;
        LONG pc1, pc2;
    } cases[] = {
        {"second host was master and serves", L"pc7b", true, true, S, M},
        {"first host was master", L"PC7A", true, true, M, S},
        {"nothing known: the first host", nullptr, true, true, M, S},
        {"former master does not serve: its partner", L"PC7B", true, false, M, D},
        {"a host of no pair changes nothing", L"PC9", true, true, M, S},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PairArbiter arbiter;
        arbiter.AddPair(L"PC7A", L"PC7B");
        arbiter.SetServing(L"PC7A", c.up1);
        arbiter.SetServing(L"PC7B", c.up2);
        if (c.former) {
            arbiter.SetFormerMaster(c.former);
        }
        EXPECT_EQ(arbiter.Pairs()[0].states.pc1, D) << "nothing is decided before StartDeciding";
        // For the former master that does not serve, the seed is {S, M}; with PC7B down, PC7A
        // takes over and the result is {M, D}.
        arbiter.StartDeciding();
        EXPECT_EQ(arbiter.Pairs()[0].states.pc1, c.pc1);
        EXPECT_EQ(arbiter.Pairs()[0].states.pc2, c.pc2);
        arbiter.SetFormerMaster(L"PC7B");  // too late: deciding
        EXPECT_EQ(arbiter.Pairs()[0].states.pc2, c.pc2);
    }
}

}  // namespace
}  // namespace ttmx::plant
