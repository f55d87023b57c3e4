#include "comkit/mutex.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/lock_probe.h"

namespace comkit {
namespace {

using ttmx::test::FreeForOtherThreads;

// Whether another thread could take the mutex shared right now; it gives it back at once.
bool FreeForOtherReaders(SharedMutex& mutex) {
    bool taken = false;
    std::thread other([&] {
        taken = mutex.TryLockShared();
        if (taken) {
            mutex.UnlockShared();
        }
    });
    other.join();
    return taken;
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
        WriterLock writer(mutex);
        EXPECT_FALSE(FreeForOtherReaders(mutex));
        EXPECT_FALSE(FreeForOtherThreads(mutex));
    }
    EXPECT_TRUE(FreeForOtherThreads(mutex));
    EXPECT_TRUE(FreeForOtherReaders(mutex));
}

}  // namespace
}  // namespace comkit
