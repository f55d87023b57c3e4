/*
 * Checks the arbiter's decisions without processes or a network, by feeding it serving reports and
 * comparing the pair states after them. RunSteps plays a table of reports on a fresh pair that is
 * already deciding; the other tests drive the arbiter directly, to look at the returned indices,
 * the lookup and the time before deciding starts.
 */
#include "plant/pair_arbiter.h"

#include <gtest/gtest.h>

namespace ttmx::plant {
namespace {

constexpr LONG M = kPlantMaster;
constexpr LONG S = kPlantStandby;
constexpr LONG D = kPlantDown;

// One report, and the states of PC1 and PC2 expected right after it.
struct Step {
    const wchar_t* host;
    bool serving;
    LONG pc1;
    LONG pc2;
};

void RunSteps(const char* what, std::initializer_list<Step> steps) {
    SCOPED_TRACE(what);
    PairArbiter arbiter;
    arbiter.AddPair(L"PC7A", L"PC7B");
    // No host serves yet, so the pair begins as D, D and each step is decided at once.
    arbiter.StartDeciding();
    int n = 0;
    for (const Step& step : steps) {
        // The trace carries the step's number, counted from 0, so a failure shows which row of the
        // table it belongs to.
        SCOPED_TRACE(n++);
        arbiter.SetServing(step.host, step.serving);
        EXPECT_EQ(arbiter.Pairs()[0].states.pc1, step.pc1);
        EXPECT_EQ(arbiter.Pairs()[0].states.pc2, step.pc2);
    }
}

TEST(PairArbiter, MasterStaysUntilItFailsAndAReturningHostIsStandby) {
    RunSteps("both come up: the first is master", {{L"PC7A", true, M, D}, {L"PC7B", true, M, S}});
    // The lower-case name must reach the host that was added as PC7B.
    RunSteps("PC2 first: it is master, PC1 joins as standby", {{L"pc7b", true, D, M}, {L"PC7A", true, S, M}});
    RunSteps("master dies, standby takes over, the old master returns as standby",
             {{L"PC7A", true, M, D}, {L"PC7B", true, M, S}, {L"PC7A", false, D, M}, {L"PC7A", true, S, M}});
    RunSteps("standby dies and returns: nothing moves",
             {{L"PC7A", true, M, D}, {L"PC7B", true, M, S}, {L"PC7B", false, M, D}, {L"PC7B", true, M, S}});
    // After D, D there is no master to keep, so PC7B wins by returning first, although PC1 is
    // preferred when both serve.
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
    EXPECT_EQ(arbiter.SetServing(L"PC9", true), std::vector<size_t>{1});
    EXPECT_EQ(arbiter.Pairs()[1].states, (PairStateValues{M, kRedundancyStateNone}));
    EXPECT_EQ(arbiter.SetServing(L"PC9", true), std::vector<size_t>{});
    EXPECT_EQ(arbiter.SetServing(L"PC7B", true), std::vector<size_t>{0});
    // The master does not move here, but PC1 goes from down to standby, and that alone makes the
    // pair changed.
    EXPECT_EQ(arbiter.SetServing(L"PC7A", true), std::vector<size_t>{0});  // standby now
    EXPECT_EQ(arbiter.SetServing(L"unknown", true), std::vector<size_t>{});
    EXPECT_EQ(arbiter.Find(L"pc7a", L"PC7B"), 0);
    // The order of the two names counts: the swapped pair is not found.
    EXPECT_EQ(arbiter.Find(L"PC7B", L"PC7A"), -1);
    EXPECT_EQ(arbiter.Find(L"PC9", L""), 1);
}

TEST(PairArbiter, HostsSeenAtStartUpAreAllKnownBeforeTheFirstMasterIsChosen) {
    PairArbiter arbiter;
    arbiter.AddPair(L"PC7A", L"PC7B");
    EXPECT_EQ(arbiter.SetServing(L"PC7B", true), std::vector<size_t>{});  // seen first, not yet master
    EXPECT_FALSE(arbiter.AllReported());
    arbiter.SetServing(L"PC7A", true);
    EXPECT_TRUE(arbiter.AllReported());
    // Both hosts are recorded as serving, yet the states stay down until deciding starts.
    EXPECT_EQ(arbiter.Pairs()[0].states, (PairStateValues{D, D}));
    arbiter.StartDeciding();
    EXPECT_EQ(arbiter.Pairs()[0].states, (PairStateValues{M, S}));
}

}  // namespace
}  // namespace ttmx::plant
