#include "core/proxy_turn.h"

#include "core/lock_kinds.h"

namespace ttmx {
namespace {

// A waiter looks this often at the turn before it sleeps: a reuse check takes a few calls, and
// sleeping and waking costs far more.
constexpr int kSpinsBeforeSleep = 200;

inline void PauseWhileSpinning() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

bool ProxyTurn::Holder::TryTake(ProxyTurn& turn) noexcept {
    std::uint64_t state = turn.m_state.load(std::memory_order_relaxed);
    while ((state & kHeld) == 0) {
        if (turn.m_state.compare_exchange_weak(state, state + kHeld + kRef, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
            Give();
            m_turn = &turn;
            return true;
        }
    }
    return false;
}

void ProxyTurn::Holder::RecordConnect(HRESULT hr) noexcept {
    if (!m_turn) {
        return;
    }
    const std::uint64_t count = (m_turn->m_connects.load(std::memory_order_relaxed) >> 32) + 1;
    m_turn->m_connects.store(count << 32 | static_cast<std::uint32_t>(hr), std::memory_order_relaxed);
}

void ProxyTurn::Holder::Give() noexcept {
    ProxyTurn* turn = m_turn;
    if (!turn) {
        return;
    }
    m_turn = nullptr;
    std::uint64_t state = turn->m_state.load(std::memory_order_relaxed);
    while ((state & kWaiterMask) == 0) {
        // Nobody waits: the turn and the reference go in one step.
        if (turn->m_state.compare_exchange_weak(state, state - kHeld - kRef, std::memory_order_acq_rel,
                                                std::memory_order_relaxed)) {
            if (RefsOf(state) == 1) {
                delete turn;
            }
            return;
        }
    }
    // Waiters: the turn goes first and they are woken while this reference keeps the turn alive.
    {
        std::lock_guard<std::mutex> sleepers(turn->m_sleepers);
        turn->m_state.fetch_sub(kHeld, std::memory_order_release);
    }
    turn->m_woken.notify_all();
    turn->Release();
}

void ProxyTurn::Waiter::Join(ProxyTurn& turn) noexcept {
    Leave();
    m_connectsBefore = static_cast<std::uint32_t>(turn.m_connects.load(std::memory_order_relaxed) >> 32);
    turn.m_state.fetch_add(kWaiter + kRef, std::memory_order_acq_rel);
    m_turn = &turn;
}

bool ProxyTurn::Waiter::Await(HRESULT* phrConnect) noexcept {
    ProxyTurn* turn = m_turn;
    if (!turn) {
        return false;
    }
    // The holder may be slow (a check or a connection): nothing of the core is held meanwhile.
    AssertCallOutOfCore(kAllowedNone, "a wait for a server's proxy turn");
    std::uint64_t state = turn->m_state.load(std::memory_order_acquire);
    for (int spin = 0; (state & kHeld) != 0 && spin < kSpinsBeforeSleep; ++spin) {
        PauseWhileSpinning();
        state = turn->m_state.load(std::memory_order_acquire);
    }
    if ((state & kHeld) != 0) {
        std::unique_lock<std::mutex> sleepers(turn->m_sleepers);
        turn->m_woken.wait(sleepers,
                           [turn] { return (turn->m_state.load(std::memory_order_acquire) & kHeld) == 0; });
    }
    const std::uint64_t connects = turn->m_connects.load(std::memory_order_relaxed);
    const bool connected = static_cast<std::uint32_t>(connects >> 32) != m_connectsBefore;
    if (connected && phrConnect) {
        *phrConnect = static_cast<HRESULT>(static_cast<std::uint32_t>(connects));
    }
    Leave();
    return connected;
}

void ProxyTurn::Waiter::Leave() noexcept {
    ProxyTurn* turn = m_turn;
    if (!turn) {
        return;
    }
    m_turn = nullptr;
    if (RefsOf(turn->m_state.fetch_sub(kWaiter + kRef, std::memory_order_acq_rel)) == 1) {
        delete turn;
    }
}

}  // namespace ttmx
