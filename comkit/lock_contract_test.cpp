#include "comkit/lock_contract.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "comkit/critical_section.h"
#include "comkit/mutex.h"

namespace comkit {
namespace {

// The reports of one test, instead of the abort of the default handler. Reports come from the
// test's own thread only.
std::vector<std::string> g_reports;

class LockContract : public testing::Test {
  protected:
    LockContract() { m_previous = lock_contract::SetViolationHandler(&Record); }
    ~LockContract() override { lock_contract::SetViolationHandler(m_previous); }

    static void Record(const char* message) { g_reports.emplace_back(message); }
    static std::vector<std::string> TakeReports() { return std::exchange(g_reports, {}); }

    lock_contract::ViolationHandler m_previous = nullptr;
};

constexpr unsigned kFirstBit = 1u << 20;
constexpr unsigned kSecondBit = 1u << 21;
// First before second; second never taken again by a thread that holds one.
constexpr LockKind kFirst{"first", kFirstBit, kSecondBit};
constexpr LockKind kSecond{"second", kSecondBit, kSecondBit};

// Every kit lock answers AssertHeld and AssertNotHeld for the calling thread only.
template <class TLock>
void CheckOwnership(TLock& lock) {
    lock.AssertNotHeld();
    lock.Lock();
    lock.AssertHeld();
    bool heldElsewhere = true;
    std::thread other([&] { heldElsewhere = lock_contract::ThisThreadHolds(&lock, false); });
    other.join();
    EXPECT_FALSE(heldElsewhere);
    lock.Unlock();
    lock.AssertNotHeld();
}

TEST_F(LockContract, LocksKnowWhetherTheCallingThreadHoldsThem) {
    if (!lock_contract::kEnabled) {
        GTEST_SKIP() << "built without lock contracts";
    }
    CComAutoCriticalSection autoSection;
    CComCriticalSection section;
    ASSERT_EQ(section.Init(), S_OK);
    Mutex mutex;
    SharedMutex shared;
    CheckOwnership(autoSection);
    CheckOwnership(section);
    CheckOwnership(mutex);
    CheckOwnership(shared);
    EXPECT_TRUE(TakeReports().empty());

    // Recursion: held until unlocked as often as locked.
    autoSection.Lock();
    autoSection.Lock();
    autoSection.Unlock();
    autoSection.AssertHeld();
    autoSection.Unlock();
    autoSection.AssertHeld();
    mutex.AssertHeld();
    autoSection.Lock();
    autoSection.AssertNotHeld();
    autoSection.Unlock();
    {
        ReaderLock reader(shared);
        shared.AssertReaderHeld();
        shared.AssertHeld();  // shared only, not exclusively
    }
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{
                                 "not held by the calling thread",
                                 "not held by the calling thread",
                                 "held by the calling thread",
                                 "not held by the calling thread",
                             }));
}

TEST_F(LockContract, KindsReportTheOrderAndTheReceiversWhatTheCallerHolds) {
    if (!lock_contract::kEnabled) {
        GTEST_SKIP() << "built without lock contracts";
    }
    CComAutoCriticalSection first;
    first.TrackAs(kFirst);
    Mutex second;
    second.TrackAs(kSecond);
    Mutex another;
    another.TrackAs(kSecond);
    {
        CComCritSecLock<CComAutoCriticalSection> a(first);
        MutexLock b(second);                                 // in order
        AssertHoldsNoneOf(1u << 22, "a receiver that allows both");
    }
    AssertHoldsNoneOf(kFirstBit | kSecondBit, "after both");
    EXPECT_TRUE(TakeReports().empty());
    {
        // Against the order, on other locks of the same kinds: the kinds are checked, and the
        // thread sanitizer sees no inversion of two locks.
        CComAutoCriticalSection firstAgain;
        firstAgain.TrackAs(kFirst);
        MutexLock b(another);
        CComCritSecLock<CComAutoCriticalSection> a(firstAgain);
        EXPECT_TRUE(second.TryLock());  // two of a kind that excludes itself
        second.Unlock();
    }
    {
        MutexLock b(second);
        AssertHoldsNoneOf(kFirstBit | kSecondBit, "a receiver");
    }
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{
                                 "taken while this thread holds second: first",
                                 "taken while this thread holds second: second",
                                 "called while the caller holds second at a receiver",
                             }));
    // Another thread holds nothing of this thread's.
    MutexLock b(second);
    std::thread other([] { AssertHoldsNoneOf(kFirstBit | kSecondBit, "another thread"); });
    other.join();
    EXPECT_TRUE(TakeReports().empty());
}

TEST_F(LockContract, StartupMembersAreWrittenOnlyInsideAStartupScope) {
    StartupOnly<int> member;
    {
        StartupScope startup;
        member.Set() = 7;
        {
            StartupScope nested;
            member.Set() = 8;
        }
        member.Set() = 9;
    }
    EXPECT_EQ(member.Get(), 9);
    EXPECT_TRUE(TakeReports().empty());
    member.Set("a caller's path") = 10;
    EXPECT_EQ(*member, 10);
    if (lock_contract::kEnabled) {
        EXPECT_EQ(TakeReports(), (std::vector<std::string>{
                                     "start-up member written outside start-up and shutdown at a caller's path",
                                 }));
    } else {
        EXPECT_TRUE(TakeReports().empty());
    }
}

}  // namespace
}  // namespace comkit
