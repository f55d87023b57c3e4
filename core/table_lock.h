// The kind of a core's table lock (CLtoMxBase::m_csServers): ShardedTableLock, a reader-writer
// lock whose read side touches no cache line that readers on other threads write, and its scoped
// guards TableWriteLock (exclusive) and TableReadLock (shared).
//
// Why: forwarded calls look the table up on every call, from any number of threads. With one
// lock, the lock's own cache line is written by every call of every thread and moves between the
// cores at each; callers of different servers then queue on a line that guards nothing they
// share. Here a reader counts itself in the shard of its thread, on a cache line of its own, and
// reads the writer word, which only writers write; a writer takes the writer section, announces
// itself in the writer word and waits until every shard has no reader. So a reader writes only
// its own shard's line, and a writer costs one critical section, two stores and one read of each
// shard that a reader has ever used (a shard's first reader marks it, once).
//
// Contract:
//  - Exclusive (Lock, TryLock, Unlock): recursive, like the critical section it replaces; the
//    holder may also take the read side. Writers hold it for changes, and for reads that need a
//    change in the same hold.
//  - Shared (LockShared, and UnlockShared with the shard LockShared named): readers of every
//    thread run at once (threads whose identifiers hash to one shard share it, which costs them
//    the line, never a wait). A reader reads what the lock guards and changes nothing of it. Not
//    recursive: a thread that holds the read side takes neither side again (a writer that
//    announced itself meanwhile would wait for it for ever). The core's read paths call nothing
//    while they hold it.
//  - A reader that finds a writer waits: it spins `spinCount` times, then waits for the writer
//    section, which the writer holds until it is done. A writer waits for the readers under way,
//    which hold the lock for one look-up, by spinning and then yielding.
//  - A thread's shard is a hash of its identifier, so a thread keeps it for its lifetime.
// The analysis (comkit/thread_annotations.h) sees one capability: GUARDED_BY members may be read
// with either side held and written only with the write side. The lock contracts
// (comkit/lock_contract.h) see one lock too: each hold of either side is one record of its kind.
#pragma once

#include <atomic>
#include <cstdint>

#include "comkit/critical_section.h"
#include "comkit/lock_contract.h"
#include "comkit/thread_annotations.h"
#include "platform/win32.h"

namespace ttmx {

class CAPABILITY("mutex") ShardedTableLock {
  public:
    // Enough that the threads of one process that call the core at once each get a shard of
    // their own; a writer reads them all.
    static constexpr unsigned kShards = 16;  // at most 32: one bit each in m_usedShards

    explicit ShardedTableLock(DWORD spinCount) noexcept;
    ~ShardedTableLock();
    ShardedTableLock(const ShardedTableLock&) = delete;
    ShardedTableLock& operator=(const ShardedTableLock&) = delete;

    HRESULT Lock() noexcept ACQUIRE();
    HRESULT Unlock() noexcept RELEASE();
    // Takes the write side if no other thread holds either side.
    bool TryLock() noexcept TRY_ACQUIRE(true);

    // The shard that the hold counted itself in: UnlockShared takes it back, so the thread's
    // identifier is hashed once per hold.
    enum class ReadShard : unsigned {};

    [[nodiscard]] ReadShard LockShared() noexcept ACQUIRE_SHARED() {
        m_tracking.BeforeLock();
        const unsigned index = ThreadShard();
        Shard& shard = m_shards[index];
        shard.readers.fetch_add(1, std::memory_order_seq_cst);
        const std::uint32_t used = std::uint32_t{1} << index;
        if ((m_usedShards.load(std::memory_order_acquire) & used) == 0) {
            m_usedShards.fetch_or(used, std::memory_order_seq_cst);  // once per shard
        }
        const std::uint32_t writer = m_writer.load(std::memory_order_seq_cst);
        if (writer != 0 && writer != ThreadToken()) {
            WaitForWriter(shard);
        }
        m_tracking.Locked(this, true);
        return static_cast<ReadShard>(index);
    }
    void UnlockShared(ReadShard shard) noexcept RELEASE_SHARED() {
        m_tracking.Unlocking(this, true);
        m_shards[static_cast<unsigned>(shard)].readers.fetch_sub(1, std::memory_order_release);
    }

    // Gives the lock a kind (comkit/lock_contract.h); before it is first taken.
    void TrackAs(const comkit::LockKind& kind) noexcept { m_tracking.TrackAs(kind); }
    void AssertHeld() const noexcept ASSERT_CAPABILITY(this) { m_tracking.AssertHeld(this, true); }
    void AssertReaderHeld() const noexcept ASSERT_SHARED_CAPABILITY(this) { m_tracking.AssertHeld(this, false); }
    void AssertNotHeld() const noexcept { m_tracking.AssertNotHeld(this); }

  private:
    struct alignas(64) Shard {
        std::atomic<std::uint32_t> readers{0};
    };
    // The calling thread's shard, and a number that no other live thread has (never 0).
    static unsigned ThreadShard() noexcept;
    static std::uint32_t ThreadToken() noexcept;
    // A reader that found a writer: steps out of its shard, waits for the writer word to clear,
    // and counts itself in again.
    void WaitForWriter(Shard& shard) noexcept;
    // The outermost exclusive hold, with the writer section held: announce, then wait for the
    // readers under way. With `onlyTry`, gives up instead of waiting (false).
    bool AnnounceWriter(bool onlyTry) noexcept;
    void EndWriter() noexcept;

    Shard m_shards[kShards];
    // The token of the thread that holds the write side, 0 when none; written by that thread.
    alignas(64) std::atomic<std::uint32_t> m_writer{0};
    // One bit for each shard that a reader has counted itself in, set before that reader reads
    // m_writer and never cleared: a writer looks only at these shards. Read by every reader, so
    // it shares the line that readers only read.
    std::atomic<std::uint32_t> m_usedShards{0};
    // Keeps writers apart and lets a writer take the lock again; m_writeDepth is the holder's.
    CRITICAL_SECTION m_writerSection;
    unsigned m_writeDepth = 0;
    DWORD m_spinCount;
    [[no_unique_address]] comkit::lock_contract::LockTracking m_tracking;
};

// Exclusive for one scope, with the critical section guard's semantics (comkit/critical_section.h).
using TableWriteLock = comkit::CComCritSecLock<ShardedTableLock>;

// Shared for one scope.
class SCOPED_CAPABILITY TableReadLock {
  public:
    explicit TableReadLock(ShardedTableLock& lock) noexcept ACQUIRE_SHARED(lock)
        : m_lock(lock), m_shard(lock.LockShared()) {}
    ~TableReadLock() RELEASE() { m_lock.UnlockShared(m_shard); }
    TableReadLock(const TableReadLock&) = delete;
    TableReadLock& operator=(const TableReadLock&) = delete;

  private:
    ShardedTableLock& m_lock;
    const ShardedTableLock::ReadShard m_shard;
};

}  // namespace ttmx
