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

bool ProxyTurn::Holder::TryTake(ProxyTurn& turn, bool reusing) noexcept {
    const std::uint64_t taken = kHeld + kRef + (reusing ? kReusing : 0);
    std::uint64_t state = turn.m_state.load(std::memory_order_relaxed);
    while ((state & kHeld) == 0) {
        if (turn.m_state.compare_exchange_weak(state, state + taken, std::memory_order_acquire,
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

void ProxyTurn::Holder::EndReuse() noexcept {
    ProxyTurn* turn = m_turn;
    if (!turn || (turn->m_state.load(std::memory_order_acquire) & kReusing) == 0) {
        return;
    }
    // Once kReusing is gone no detach keeps anything more, so what a detach kept before is the
    // holder's to take and drop.
    const std::uint64_t before = turn->m_state.fetch_and(~(kReusing | kKept), std::memory_order_acq_rel);
    if (before & kKept) {
        comkit::CComPtr<IUnknown> server = std::move(turn->m_keptServer);
        comkit::CComPtr<IUnknown> proxy = std::move(turn->m_keptProxy);
    }
}

void ProxyTurn::Holder::Give() noexcept {
    ProxyTurn* turn = m_turn;
    if (!turn) {
        return;
    }
    std::uint64_t state = turn->m_state.load(std::memory_order_acquire);
    for (;;) {
        if (state & kKept) {
            // A detach kept the reused proxy: drop it first.
            EndReuse();
            state = turn->m_state.load(std::memory_order_acquire);
            continue;
        }
        if (state & kWaiterMask) {
            break;
        }
        // Nobody waits: the turn, the reuse and the reference go in one step.
        if (turn->m_state.compare_exchange_weak(state, (state & ~kTurnBits) - kRef, std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
            m_turn = nullptr;
            if (RefsOf(state) == 1) {
                turn->Destroy();
            }
            return;
        }
    }
    // Waiters: the turn goes first and they are woken while this reference keeps the turn alive.
    EndReuse();
    m_turn = nullptr;
    {
        std::lock_guard<std::mutex> sleepers(turn->m_sleepers);
        turn->m_state.fetch_and(~kTurnBits, std::memory_order_release);
    }
    turn->m_woken.notify_all();
    turn->Release();
}

void ProxyTurn::KeepForReuse(IUnknown* server, IUnknown* proxy) noexcept {
    std::uint64_t state = m_state.load(std::memory_order_acquire);
    if ((state & (kReusing | kKept)) != kReusing || (!server && !proxy)) {
        return;
    }
    // The holder takes the turn's references only once it sees kKept: until then they are ours.
    m_keptServer = server;
    m_keptProxy = proxy;
    while ((state & (kReusing | kKept)) == kReusing) {
        if (m_state.compare_exchange_weak(state, state | kKept, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
            return;
        }
    }
    // The holder ended its reuse meanwhile. The caller still holds its own references, so these
    // are not the last.
    m_keptServer.Release();
    m_keptProxy.Release();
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
        turn->Destroy();
    }
}

}  // namespace ttmx
