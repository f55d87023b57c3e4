// The recording clock: every wait is recorded with its virtual start and period, sleeps return at
// once, and a caller can tell when the waits that an advance ended have returned.
#include "platform/recording_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using ttmx::RecordingClock;
using Waits = std::vector<RecordingClock::Wait>;

class RecordingClockTest : public testing::Test {
  protected:
    ~RecordingClockTest() override { CloseHandle(m_event); }

    // A timed wait for the event on a thread of its own.
    std::thread WaitOnce(DWORD period, std::atomic<DWORD>* result) {
        return std::thread(
            [this, period, result] { *result = m_clock.WaitForMultipleObjects(1, &m_event, period); });
    }

    RecordingClock m_clock{5000};
    HANDLE m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

TEST_F(RecordingClockTest, RecordsEveryWaitWithItsVirtualStartAndPeriod) {
    std::atomic<DWORD> first{0};
    std::thread waiter = WaitOnce(1000, &first);
    ASSERT_TRUE(m_clock.AwaitWait(1));
    EXPECT_EQ(m_clock.WaitsUnderWay(), 1u);
    m_clock.Advance(300);
    SetEvent(m_event);  // a signal ends it before its deadline
    waiter.join();
    EXPECT_EQ(first.load(), WAIT_OBJECT_0);

    // Waits that need no virtual time are recorded too.
    EXPECT_EQ(m_clock.WaitForMultipleObjects(1, &m_event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(m_event);
    EXPECT_EQ(m_clock.WaitForMultipleObjects(1, &m_event, INFINITE), WAIT_OBJECT_0);

    EXPECT_EQ(m_clock.Waits(), (Waits{{5000, 1000}, {5300, 0}, {5300, INFINITE}}));
    EXPECT_EQ(m_clock.WaitsUnderWay(), 0u);
    EXPECT_EQ(m_clock.GetTickCount(), 5300u);
}

TEST_F(RecordingClockTest, SleepsAreRecordedAndReturnAtOnce) {
    m_clock.Sleep(20);
    m_clock.Sleep(0);  // a yield, not recorded
    m_clock.Sleep(45000);
    EXPECT_EQ(m_clock.Sleeps(), (std::vector<DWORD>{20, 45000}));
    EXPECT_EQ(m_clock.GetTickCount(), 5000u) << "no virtual time passed";
    EXPECT_TRUE(m_clock.Waits().empty());
}

TEST_F(RecordingClockTest, PassedWaitsAreAwaitedUntilTheyReturned) {
    std::atomic<DWORD> result{0};
    std::thread waiter = WaitOnce(1000, &result);
    ASSERT_TRUE(m_clock.AwaitWait(1));
    m_clock.Advance(999);
    EXPECT_TRUE(m_clock.AwaitPassedWaitsReturned(10000))
        << "a wait whose period has not passed is not awaited";
    EXPECT_EQ(m_clock.WaitsUnderWay(), 1u);
    m_clock.Advance(1);
    EXPECT_TRUE(m_clock.AwaitPassedWaitsReturned(10000));
    EXPECT_EQ(m_clock.WaitsUnderWay(), 0u);
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(RecordingClockTest, AwaitingAWaitThatNeverBeganFails) {
    EXPECT_FALSE(m_clock.AwaitWait(1, 0));
    std::atomic<DWORD> result{0};
    std::thread waiter = WaitOnce(1000, &result);
    ASSERT_TRUE(m_clock.AwaitWait(1));
    EXPECT_FALSE(m_clock.AwaitWait(2, 0));
    m_clock.Advance(1000);
    waiter.join();
    EXPECT_EQ(m_clock.Waits(), (Waits{{5000, 1000}}));
}

}  // namespace
