#include "core/table_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/lock_probe.h"

namespace ttmx {
namespace {

using test::FreeForOtherThreads;

TEST(ShardedTableLock, ReadersOfTwoThreadsHoldItAtOnceAndKeepWritersOut) {
    ShardedTableLock lock(0);
    const ShardedTableLock::ReadShard shard = lock.LockShared();
    bool otherRead = false;
    std::thread reader([&] {
        TableReadLock read(lock);  // would wait for ever if the readers excluded each other
        otherRead = true;
    });
    reader.join();
    EXPECT_TRUE(otherRead);
    EXPECT_FALSE(FreeForOtherThreads(lock));
    lock.UnlockShared(shard);
    EXPECT_TRUE(FreeForOtherThreads(lock));
}

TEST(ShardedTableLock, WriteSideIsRecursiveAndItsHolderMayRead) {
    ShardedTableLock lock(0);
    {
        TableWriteLock outer(lock);
        TableWriteLock inner(lock);
        TableReadLock read(lock);
        EXPECT_FALSE(FreeForOtherThreads(lock));
    }
    EXPECT_TRUE(FreeForOtherThreads(lock));
    ASSERT_TRUE(lock.TryLock());
    EXPECT_FALSE(FreeForOtherThreads(lock));
    lock.Unlock();
    EXPECT_TRUE(FreeForOtherThreads(lock));
}

// More threads than shards, readers and writers mixed: a reader never sees a write half done.
TEST(ShardedTableLock, ReadersNeverSeeAHalfDoneWriteWithMoreThreadsThanShards) {
    ShardedTableLock lock(100);
    long first = 0, second = 0;  // equal whenever no writer holds the lock
    std::atomic<int> tornReads{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 2 * ShardedTableLock::kShards; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 4 == 0) {
                    TableWriteLock write(lock);
                    ++first;
                    ++second;
                } else {
                    TableReadLock read(lock);
                    tornReads += first != second;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(tornReads, 0);
    EXPECT_EQ(first, static_cast<long>(ShardedTableLock::kShards / 2) * 2000);
}

}  // namespace
}  // namespace ttmx
