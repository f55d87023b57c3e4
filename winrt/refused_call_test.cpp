#include "winrt/refused_call.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/recording_clock.h"

namespace ttmx::winrt {
namespace {

// Installs a recording clock for one test: pauses are recorded and cost no time. Test-only.
class RefusedCallTest : public testing::Test {
  protected:
    RefusedCallTest() { SetClock(&m_clock); }
    ~RefusedCallTest() override { SetClock(nullptr); }

    RecordingClock m_clock;
};

// RPC_S_SERVER_UNAVAILABLE, what a call into a process that has ended answers.
const HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BAL);

// A call that answers `answers` in turn (the last one from then on); counts its calls.
struct ScriptedCall {
    std::vector<HRESULT> answers;
    int calls = 0;
    HRESULT operator()() {
        const size_t index = static_cast<size_t>(calls++);
        return answers[index < answers.size() ? index : answers.size() - 1];
    }
};

TEST_F(RefusedCallTest, MakesARefusedCallAgainUntilItGoesThroughAndOnlyThen) {
    struct Case {
        const char* what;
        std::vector<HRESULT> answers;
        HRESULT result;
        int calls;
    };
    const Case cases[] = {
        {"through at once", {S_OK}, S_OK, 1},
        {"refused twice, then through", {kCallDidNotRun, kCallDidNotRun, S_FALSE}, S_FALSE, 3},
        {"refused, then another failure", {kCallDidNotRun, RPC_E_DISCONNECTED}, RPC_E_DISCONNECTED, 2},
        {"another failure is not made again", {E_FAIL, S_OK}, E_FAIL, 1},
        {"the process has gone", {kServerUnavailable, S_OK}, kServerUnavailable, 1},
        {"refused for good", {kCallDidNotRun}, kCallDidNotRun, kRefusedCallAttempts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t sleepsBefore = m_clock.Sleeps().size();
        ScriptedCall call{c.answers};
        EXPECT_EQ(c.result, CallAgainWhileRefused(std::ref(call)));
        EXPECT_EQ(c.calls, call.calls);
        const std::vector<DWORD> sleeps = m_clock.Sleeps();
        EXPECT_EQ(std::vector<DWORD>(static_cast<size_t>(c.calls - 1), kRefusedCallPauseMs),
                  std::vector<DWORD>(sleeps.begin() + static_cast<std::ptrdiff_t>(sleepsBefore), sleeps.end()))
            << "a pause before each call made again, none after the last";
    }
}

}  // namespace
}  // namespace ttmx::winrt
