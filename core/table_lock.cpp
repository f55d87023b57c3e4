#include "core/table_lock.h"

#include <bit>
#include <thread>

namespace ttmx {
namespace {

inline void PauseWhileSpinning() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

ShardedTableLock::ShardedTableLock(DWORD spinCount) noexcept : m_spinCount(spinCount) {
    if (!InitializeCriticalSectionAndSpinCount(&m_writerSection, spinCount)) {
        InitializeCriticalSection(&m_writerSection);
    }
}

ShardedTableLock::~ShardedTableLock() {
    DeleteCriticalSection(&m_writerSection);
}

// Both come from the thread's identifier, which the platform keeps: the component holds no
// thread-local storage of its own, which a library unloaded before the threads that called it
// end would leave behind in every such thread.
unsigned ShardedTableLock::ThreadShard() noexcept {
    static_assert((kShards & (kShards - 1)) == 0, "a power of two: the shard is the hash's top bits");
    static_assert(kShards <= 32, "one bit of m_usedShards each");
    constexpr unsigned kShardBits = std::countr_zero(kShards);
    // Fibonacci hashing spreads identifiers that come in steps (of 1 natively, of 4 on Windows).
    return static_cast<unsigned>((static_cast<std::uint32_t>(GetCurrentThreadId()) * 0x9E3779B9u) >>
                                 (32 - kShardBits));
}

std::uint32_t ShardedTableLock::ThreadToken() noexcept {
    return static_cast<std::uint32_t>(GetCurrentThreadId());  // never 0, the writer word's "none"
}

void ShardedTableLock::WaitForWriter(Shard& shard) noexcept {
    for (;;) {
        shard.readers.fetch_sub(1, std::memory_order_release);
        DWORD spin = 0;
        while (m_writer.load(std::memory_order_acquire) != 0 && spin++ < m_spinCount) {
            PauseWhileSpinning();
        }
        if (m_writer.load(std::memory_order_acquire) != 0) {
            // The writer holds its section for the whole of its hold: waiting for the section
            // sleeps exactly until it is done.
            EnterCriticalSection(&m_writerSection);
            LeaveCriticalSection(&m_writerSection);
        }
        shard.readers.fetch_add(1, std::memory_order_seq_cst);
        if (m_writer.load(std::memory_order_seq_cst) == 0) {
            return;
        }
    }
}

bool ShardedTableLock::AnnounceWriter(bool onlyTry) noexcept {
    m_writer.store(ThreadToken(), std::memory_order_seq_cst);
    // A reader that marks its shard after this load reads m_writer after the store above, so it
    // sees the writer and waits.
    for (std::uint32_t used = m_usedShards.load(std::memory_order_seq_cst); used != 0; used &= used - 1) {
        Shard& shard = m_shards[std::countr_zero(used)];
        for (DWORD spin = 0; shard.readers.load(std::memory_order_seq_cst) != 0; ++spin) {
            if (onlyTry) {
                EndWriter();
                return false;
            }
            if (spin < m_spinCount) {
                PauseWhileSpinning();
            } else {
                std::this_thread::yield();
            }
        }
    }
    return true;
}

void ShardedTableLock::EndWriter() noexcept {
    m_writer.store(0, std::memory_order_release);
}

HRESULT ShardedTableLock::Lock() noexcept {
    m_tracking.BeforeLock();
    EnterCriticalSection(&m_writerSection);
    if (m_writeDepth++ == 0) {
        AnnounceWriter(false);
    }
    m_tracking.Locked(this, false);
    return S_OK;
}

HRESULT ShardedTableLock::Unlock() noexcept {
    m_tracking.Unlocking(this, false);
    if (--m_writeDepth == 0) {
        EndWriter();
    }
    LeaveCriticalSection(&m_writerSection);
    return S_OK;
}

bool ShardedTableLock::TryLock() noexcept {
    m_tracking.BeforeLock();
    if (!TryEnterCriticalSection(&m_writerSection)) {
        return false;
    }
    if (m_writeDepth == 0 && !AnnounceWriter(true)) {
        LeaveCriticalSection(&m_writerSection);
        return false;
    }
    ++m_writeDepth;
    m_tracking.Locked(this, false);
    return true;
}

}  // namespace ttmx
