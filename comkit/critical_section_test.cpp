/*
 * Checks the two recursive locks and their scoped guard. A recursive lock admits its owner again,
 * so the owning thread cannot tell by trying whether it is still held; the tests ask
 * FreeForOtherThreads instead. The last two tests let real threads compete, and their results
 * depend on the guard excluding them.
 */
#include "comkit/critical_section.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "comkit/object_root.h"
#include "tests/support/lock_probe.h"

namespace comkit {
namespace {

using ttmx::test::FreeForOtherThreads;

TEST(CriticalSectionTest, AutoSectionIsRecursiveAndFreeOnceUnlockedAsOftenAsLocked) {
    CComAutoCriticalSection lock;
    EXPECT_EQ(lock.Lock(), S_OK);
    EXPECT_EQ(lock.Lock(), S_OK);
    EXPECT_TRUE(lock.TryLock());  // the owner again
    // Three levels were taken, the successful TryLock included, so two unlocks leave one and other
    // threads stay shut out.
    lock.Unlock();
    lock.Unlock();
    EXPECT_FALSE(FreeForOtherThreads(lock));
    lock.Unlock();
    EXPECT_TRUE(FreeForOtherThreads(lock));
}

TEST(CriticalSectionTest, SectionWorksBetweenInitAndTerm) {
    CComCriticalSection lock;
    EXPECT_EQ(lock.Term(), S_OK);  // never initialised: nothing to do
    ASSERT_EQ(lock.Init(), S_OK);
    // A repeated Init leaves the live section alone, so one Term is enough to end it.
    EXPECT_EQ(lock.Init(), S_OK);
    lock.Lock();
    lock.Lock();
    lock.Unlock();
    EXPECT_FALSE(FreeForOtherThreads(lock));
    lock.Unlock();
    EXPECT_TRUE(FreeForOtherThreads(lock));
    EXPECT_EQ(lock.Term(), S_OK);
    ASSERT_EQ(lock.Init(), S_OK);  // usable again; the destructor ends it
}

TEST(CriticalSectionTest, GuardHoldsTheLockForItsScope) {
    CComAutoCriticalSection lock;
    {
        CComCritSecLock<CComAutoCriticalSection> guard(lock);
        EXPECT_TRUE(guard.IsLocked());
        EXPECT_FALSE(FreeForOtherThreads(lock));
    }
    EXPECT_TRUE(FreeForOtherThreads(lock));
}

TEST(CriticalSectionTest, GuardUnlocksOnlyWhatItHolds) {
    CComAutoCriticalSection lock;
    lock.Lock();  // the test's own level
    {
        CComCritSecLock<CComAutoCriticalSection> guard(lock, false);
        EXPECT_FALSE(guard.IsLocked());
        EXPECT_EQ(guard.Lock(), S_OK);
        EXPECT_EQ(guard.Lock(), S_OK);  // already held: no second level
        guard.Unlock();
        guard.Unlock();  // not held: nothing
        EXPECT_FALSE(guard.IsLocked());
        // Taken once more so that the destructor has a level to return. Counting the test's own,
        // the levels run 1, 2, 2, 1, 1, 2 and end at 1.
        EXPECT_EQ(guard.Lock(), S_OK);
    }
    // The guard gave back exactly its one level: the test's level is still held.
    EXPECT_FALSE(FreeForOtherThreads(lock));
    lock.Unlock();
    EXPECT_TRUE(FreeForOtherThreads(lock));
}

TEST(CriticalSectionTest, GuardKeepsThreadsOutOfEachOther) {
    CComAutoCriticalSection lock;
    long counter = 0;  // guarded by lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                CComCritSecLock<CComAutoCriticalSection> guard(lock);
                // A separate read and write, which would lose increments if two threads
                // overlapped; 4 threads of 2000 rounds give exactly 8000 only under the lock.
                counter = counter + 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 8000);
}

// Its Lock returns void, so it takes the guard's other branch, which counts the lock as held
// without a result to test.
class LockableObject : public CComObjectRootEx<CComMultiThreadModel> {};

TEST(CriticalSectionTest, GuardTakesAnObjectLock) {
    LockableObject object;
    ASSERT_EQ(object.InitialConstruct(), S_OK);
    int value = 0;
    // Declared outside the block because the join must follow the guard's release: joining inside
    // would wait for a thread that is itself waiting for the lock.
    std::thread other;
    {
        CComCritSecLock<LockableObject> guard(object);
        EXPECT_TRUE(guard.IsLocked());
        other = std::thread([&] {
            CComCritSecLock<LockableObject> second(object);
            value = 2;  // only after the first guard is gone
        });
        // Written while the other thread is kept out, so 1 comes before 2 however the threads are
        // scheduled.
        value = 1;
    }
    other.join();
    EXPECT_EQ(value, 2);
}

}  // namespace
}  // namespace comkit
