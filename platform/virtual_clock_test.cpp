// The test clock: timed waits and sleeps end at virtual deadlines, signals end them earlier.
#include "platform/virtual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Installs a clock starting at 5000 for each test, so that the ttmx wait, sleep and tick functions
// run on it. The destructor withdraws it before the member is destroyed.
class VirtualClockTest : public testing::Test {
  protected:
    VirtualClockTest() { ttmx::SetClock(&m_clock); }
    ~VirtualClockTest() override {
        ttmx::SetClock(nullptr);
        CloseHandle(m_event);
    }

    ttmx::VirtualClock m_clock{5000};
    HANDLE m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

TEST_F(VirtualClockTest, ATimedWaitEndsAtTheVirtualDeadline) {
    std::atomic<DWORD> result{0};
    std::atomic<DWORD> endedAt{0};
    std::thread waiter([&] {
        result = ttmx::WaitForObject(m_event, 1000);
        endedAt = ttmx::TickCount();
    });
    ASSERT_TRUE(m_clock.AwaitWaiters(1));
    // Leaves the waiter 1 ms short, at 5999. Only the next step reaches the deadline of 5000 +
    // 1000 = 6000.
    m_clock.Advance(999);
    m_clock.Advance(1);
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(endedAt.load(), 6000u);
    EXPECT_EQ(m_clock.Waiters(), 0u);
}

TEST_F(VirtualClockTest, ASignalledHandleWinsOverTheDeadline) {
    std::atomic<DWORD> result{0};
    std::thread waiter([&] { result = ttmx::WaitForObject(m_event, 1000); });
    ASSERT_TRUE(m_clock.AwaitWaiters(1));
    SetEvent(m_event);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    EXPECT_EQ(ttmx::TickCount(), 5000u);  // no virtual time passed
}

TEST_F(VirtualClockTest, TheLowestSignalledHandleIsReported) {
    // Manual-reset and already set, so it stays signalled through both waits.
    HANDLE second = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    SetEvent(m_event);
    HANDLE both[] = {second, m_event};
    // The nonzero limit takes the virtual path, yet returns without an Advance because a handle is
    // ready. The zero limit below goes straight to the system.
    EXPECT_EQ(ttmx::WaitForAnyObject(2, both, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(ttmx::WaitForAnyObject(2, both, 0), WAIT_OBJECT_0);
    CloseHandle(second);
}

TEST_F(VirtualClockTest, ATimedSleepEndsAtTheVirtualDeadline) {
    std::thread sleeper([] { ttmx::SleepMs(45000); });
    ASSERT_TRUE(m_clock.AwaitWaiters(1));
    // The sleeper registered at 5000, so this single step brings it exactly to its deadline.
    m_clock.Advance(45000);
    sleeper.join();
    EXPECT_EQ(ttmx::TickCount(), 50000u);
}

TEST_F(VirtualClockTest, ZeroDurationsDoNotWait) {
    ttmx::SleepMs(0);
    // A zero limit only polls the event. No other thread advances the clock here, so a registered
    // wait would never end.
    EXPECT_EQ(ttmx::WaitForObject(m_event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(m_clock.Waiters(), 0u);
    EXPECT_EQ(ttmx::TickCount(), 5000u);
}

}  // namespace
