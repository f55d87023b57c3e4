// The kind of a core's table lock (CLtoMxBase::m_csServers): ShardedTableLock, a reader-writer
// lock whose read side touches no cache line that readers on other threads write, and its scoped
// guards TableWriteLock (exclusive) and TableReadLock (shared).
//
// Why: forwarded calls look the table up on every call, from any number of threads. With one
// lock, the lock's own cache line is written by every call of every thread and moves between the
// cores at each; callers of different servers then queue on a line that guards nothing they
// share. Here each shard is a recursive critical section on a cache line of its own; a reader
// takes the shard of its thread only, a writer takes every shard, in index order.
//
// Contract:
//  - Exclusive (Lock, TryLock, Unlock): recursive, like the critical section it replaces; the
//    holder may also take the read side. Writers hold it for changes, and for reads that need a
//    change in the same hold.
//  - Shared (LockShared, UnlockShared): recursive on one thread; readers of different threads
//    run at once (threads past kShards share shards by turns). A reader reads what the lock
//    guards and changes nothing of it.
//  - A thread that holds the read side never takes the write side (that would wait for itself
//    against a writer that already holds lower shards). The core's read paths call nothing
//    while they hold it.
//  - Every shard is spun on (spinCount) before its waiter sleeps, as the single lock was.
//  - A thread keeps its shard for its lifetime (a thread-local index, given out in turn).
// The analysis (comkit/thread_annotations.h) sees one capability: GUARDED_BY members may be read
// with either side held and written only with the write side. The lock contracts
// (comkit/lock_contract.h) see one lock too: each hold of either side is one record of its kind,
// not one per shard.
#pragma once

#include "comkit/critical_section.h"
#include "comkit/lock_contract.h"
#include "comkit/thread_annotations.h"
#include "platform/win32.h"

namespace ttmx {

class CAPABILITY("mutex") ShardedTableLock {
  public:
    // Enough that the threads of one process that call the core at once each get a shard of
    // their own; a writer takes them all, which costs it one critical section per shard.
    static constexpr unsigned kShards = 16;

    explicit ShardedTableLock(DWORD spinCount) noexcept;
    ~ShardedTableLock();
    ShardedTableLock(const ShardedTableLock&) = delete;
    ShardedTableLock& operator=(const ShardedTableLock&) = delete;

    HRESULT Lock() noexcept ACQUIRE();
    HRESULT Unlock() noexcept RELEASE();
    // Takes the write side if no other thread holds any shard.
    bool TryLock() noexcept TRY_ACQUIRE(true);

    void LockShared() noexcept ACQUIRE_SHARED() {
        m_tracking.BeforeLock();
        EnterCriticalSection(&m_shards[ThreadShard()].section);
        m_tracking.Locked(this, true);
    }
    void UnlockShared() noexcept RELEASE_SHARED() {
        m_tracking.Unlocking(this, true);
        LeaveCriticalSection(&m_shards[ThreadShard()].section);
    }

    // Gives the lock a kind (comkit/lock_contract.h); before it is first taken.
    void TrackAs(const comkit::LockKind& kind) noexcept { m_tracking.TrackAs(kind); }
    void AssertHeld() const noexcept ASSERT_CAPABILITY(this) { m_tracking.AssertHeld(this, true); }
    void AssertReaderHeld() const noexcept ASSERT_SHARED_CAPABILITY(this) { m_tracking.AssertHeld(this, false); }
    void AssertNotHeld() const noexcept { m_tracking.AssertNotHeld(this); }

  private:
    // The calling thread's shard.
    static unsigned ThreadShard() noexcept;

    struct alignas(64) Shard {
        CRITICAL_SECTION section;
    };
    Shard m_shards[kShards];
    [[no_unique_address]] comkit::lock_contract::LockTracking m_tracking;
};

// Exclusive for one scope, with the critical section guard's semantics (comkit/critical_section.h).
using TableWriteLock = comkit::CComCritSecLock<ShardedTableLock>;

// Shared for one scope.
class SCOPED_CAPABILITY TableReadLock {
  public:
    explicit TableReadLock(ShardedTableLock& lock) noexcept ACQUIRE_SHARED(lock) : m_lock(lock) {
        m_lock.LockShared();
    }
    ~TableReadLock() RELEASE() { m_lock.UnlockShared(); }
    TableReadLock(const TableReadLock&) = delete;
    TableReadLock& operator=(const TableReadLock&) = delete;

  private:
    ShardedTableLock& m_lock;
};

}  // namespace ttmx
