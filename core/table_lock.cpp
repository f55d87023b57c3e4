#include "core/table_lock.h"

#include <atomic>

namespace ttmx {

ShardedTableLock::ShardedTableLock(DWORD spinCount) noexcept {
    for (Shard& shard : m_shards) {
        if (!InitializeCriticalSectionAndSpinCount(&shard.section, spinCount)) {
            InitializeCriticalSection(&shard.section);
        }
    }
}

ShardedTableLock::~ShardedTableLock() {
    for (Shard& shard : m_shards) {
        DeleteCriticalSection(&shard.section);
    }
}

HRESULT ShardedTableLock::Lock() noexcept {
    m_tracking.BeforeLock();
    for (Shard& shard : m_shards) {
        EnterCriticalSection(&shard.section);
    }
    m_tracking.Locked(this, false);
    return S_OK;
}

HRESULT ShardedTableLock::Unlock() noexcept {
    m_tracking.Unlocking(this, false);
    for (unsigned i = kShards; i-- > 0;) {
        LeaveCriticalSection(&m_shards[i].section);
    }
    return S_OK;
}

bool ShardedTableLock::TryLock() noexcept {
    m_tracking.BeforeLock();
    for (unsigned i = 0; i < kShards; ++i) {
        if (!TryEnterCriticalSection(&m_shards[i].section)) {
            while (i-- > 0) {
                LeaveCriticalSection(&m_shards[i].section);
            }
            return false;
        }
    }
    m_tracking.Locked(this, false);
    return true;
}

unsigned ShardedTableLock::ThreadShard() noexcept {
    static std::atomic<unsigned> nextShard{0};
    // Given out in turn, so that the first kShards threads that call have one each. An int
    // without a destructor: nothing to run when a thread the component does not own ends.
    thread_local unsigned shard = nextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
    return shard;
}

}  // namespace ttmx
