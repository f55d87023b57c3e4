/*
 * Checks through a lock probe that each scoped guard holds its lock until its block ends: an
 * exclusive guard shuts out readers and writers, a shared one only writers. SharedSide maps the
 * shared calls to TryLock and Unlock, so one probe serves both sides.
 */
#include "comkit/mutex.h"

#include <gtest/gtest.h>

#include "tests/support/lock_probe.h"

namespace comkit {
namespace {

using ttmx::test::FreeForOtherThreads;

// The shared side of a SharedMutex, as the lock probe takes a lock.
struct SharedSide {
    SharedMutex& mutex;
    bool TryLock() { return mutex.TryLockShared(); }
    void Unlock() { mutex.UnlockShared(); }
};

bool FreeForOtherReaders(SharedMutex& mutex) {
    SharedSide shared{mutex};
    return FreeForOtherThreads(shared);
}

TEST(MutexTest, GuardHoldsTheMutexForItsScope) {
    Mutex mutex;
    {
        MutexLock guard(mutex);
        EXPECT_FALSE(FreeForOtherThreads(mutex));
    }
    EXPECT_TRUE(FreeForOtherThreads(mutex));
}

TEST(MutexTest, ReadersShareTheMutexAndAWriterHasItAlone) {
    SharedMutex mutex;
    {
        ReaderLock reader(mutex);
        EXPECT_TRUE(FreeForOtherReaders(mutex));
        EXPECT_FALSE(FreeForOtherThreads(mutex));
    }
    {
        // Would block forever if the ReaderLock above had kept its shared hold.
        WriterLock writer(mutex);
        EXPECT_FALSE(FreeForOtherReaders(mutex));
        EXPECT_FALSE(FreeForOtherThreads(mutex));
    }
    EXPECT_TRUE(FreeForOtherThreads(mutex));
    EXPECT_TRUE(FreeForOtherReaders(mutex));
}

}  // namespace
}  // namespace comkit
