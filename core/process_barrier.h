// The two halves of an asymmetric handshake between threads (ProcessWideBarrier, LightBarrier),
// and the memory orders of the frequent side's accesses (kLightStoreOrder, kLightLoadOrder).
//
// Why: a handshake in which both sides store a flag and then read the other's needs a full
// barrier on both sides, which costs a locked instruction. When one side runs on every call and
// the other almost never, the frequent side orders its store and its load only against the
// compiler (LightBarrier), and the rare side makes every processor that runs a thread of the
// process pass a full barrier (ProcessWideBarrier, a few microseconds). Then, as with two full
// barriers, at least one side sees the other's store.
//
// ThreadSanitizer does not model the process-wide barrier, so in its builds the frequent side's
// store and load are sequentially consistent: the same handshake in the language's own terms,
// which it checks.
#pragma once

#include <atomic>

namespace ttmx {

#if defined(__SANITIZE_THREAD__)
#define TTMX_LIGHT_SIDE_SEQ_CST 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TTMX_LIGHT_SIDE_SEQ_CST 1
#endif
#endif

#if defined(TTMX_LIGHT_SIDE_SEQ_CST)
inline constexpr std::memory_order kLightStoreOrder = std::memory_order_seq_cst;
inline constexpr std::memory_order kLightLoadOrder = std::memory_order_seq_cst;
#else
inline constexpr std::memory_order kLightStoreOrder = std::memory_order_release;
inline constexpr std::memory_order kLightLoadOrder = std::memory_order_acquire;
#endif

// The frequent side, between its store and its load.
inline void LightBarrier() noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The rare side, between its store and its load. Blocks for a few microseconds once prepared.
void ProcessWideBarrier() noexcept;

// Prepares the process-wide barrier, holding no lock: the first barrier of a process waits for
// the kernel's registration of the process (tens of milliseconds on Linux: a grace period of its
// own), and the rare side passes its barriers under the table lock's write side. Once per
// process; later calls return at once.
void PrepareProcessWideBarrier() noexcept;

}  // namespace ttmx
