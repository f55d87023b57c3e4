// The call log: exact counts always, the newest calls kept only up to its capacity, nothing kept
// while recording is off, and all of it from many threads at once.
#include "standins/call_log.h"

#include <gtest/gtest.h>

#include <thread>

namespace ttmx::standins {
namespace {

// Restores the process's recording switch when the test ends, whatever it set.
class RecordingSwitch {
  public:
    RecordingSwitch() : m_before(CallRecording()) {}
    ~RecordingSwitch() { SetCallRecording(m_before); }

  private:
    bool m_before;
};

void RecordNumbered(CallLog& log, std::wstring_view method, LONGLONG number) {
    log.Record(method, {LoggedArgument::Value(number)});
}

TEST(CallLogTest, KeepsOnlyTheNewestCallsButCountsEveryOne) {
    RecordingSwitch restore;
    SetCallRecording(true);
    CallLog log(3);
    for (LONGLONG i = 0; i < 5; ++i) {
        RecordNumbered(log, i % 2 ? L"Odd" : L"Even", i);
    }
    const std::vector<LoggedCall> calls = log.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Number(0), 2);
    EXPECT_EQ(calls[2].Number(0), 4);
    EXPECT_EQ(log.CallsOf(L"Odd").size(), 1u);
    EXPECT_EQ(log.CountOf(L"Even"), 3u);
    EXPECT_EQ(log.CountOf(L"Odd"), 2u);
    EXPECT_EQ(log.CountOf(L"Never"), 0u);
    EXPECT_EQ(log.Size(), 5u);

    log.Clear();
    EXPECT_EQ(log.Size(), 0u);
    EXPECT_EQ(log.CountOf(L"Even"), 0u);
    EXPECT_TRUE(log.Calls().empty());
}

TEST(CallLogTest, WithRecordingOffCountsFromManyThreadsAndKeepsNothing) {
    RecordingSwitch restore;
    constexpr int kThreads = 8;
    constexpr int kCallsPerThread = 2000;
    for (const bool keep : {false, true}) {
        SetCallRecording(keep);
        CallLog log(100);
        std::vector<std::thread> callers;
        for (int t = 0; t < kThreads; ++t) {
            callers.emplace_back([&log, t] {
                for (int i = 0; i < kCallsPerThread; ++i) {
                    RecordNumbered(log, L"ReadTagData", t * kCallsPerThread + i);
                }
            });
        }
        for (std::thread& caller : callers) {
            caller.join();
        }
        EXPECT_EQ(log.CountOf(L"ReadTagData"), size_t{kThreads * kCallsPerThread}) << "keep=" << keep;
        EXPECT_EQ(log.Calls().size(), keep ? 100u : 0u);
    }
}

}  // namespace
}  // namespace ttmx::standins
