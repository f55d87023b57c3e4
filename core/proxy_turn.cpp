#include "core/proxy_turn.h"

#include "core/lock_kinds.h"
#include "core/process_barrier.h"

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

ProxyTurn* ProxyTurn::Create() {
    constexpr std::size_t kStorageSize = sizeof(ProxyTurn) + alignof(ProxyTurn);
    void* storage = ::operator new(kStorageSize);
    void* place = storage;
    std::size_t space = kStorageSize;
    return new (std::align(alignof(ProxyTurn), sizeof(ProxyTurn), place, space)) ProxyTurn(storage);
}

void ProxyTurn::Destroy() noexcept {
    void* const storage = m_storage;
    this->~ProxyTurn();
    ::operator delete(storage);
}

void ProxyTurn::AwaitBiasedHolderOut() const noexcept {
    while (m_fastHold.load(std::memory_order_acquire) == kFastGiving) {
        PauseWhileSpinning();
    }
}

void ProxyTurn::StartBias() noexcept {
    AwaitBiasedHolderOut();  // the holder of an earlier bias may still be reading its end
    const std::uint32_t generation = GenerationOf(m_revocation.load(std::memory_order_relaxed)) + 1;
    m_biasedTo.store(ThisThread(), std::memory_order_relaxed);
    m_fastHold.store(kFastOut, std::memory_order_relaxed);
    m_revocation.store(std::uint64_t{generation} << 32 | kRevocationNone, std::memory_order_relaxed);
}

void ProxyTurn::SettleBias(bool forGood) noexcept {
    const std::uint64_t neverAgain = forGood ? kNeverBiased : 0;
    std::uint64_t state = m_state.load(std::memory_order_acquire);
    if ((state & kBiased) == 0) {
        if (neverAgain != 0 && (state & kNeverBiased) == 0) {
            m_state.fetch_or(kNeverBiased, std::memory_order_acq_rel);
        }
        return;
    }
    // One party ends a bias: a waiter under the write side and the entry's end without it may
    // come at once. The other waits until the first is done, so it finds the bias ended.
    const std::uint64_t generation = m_revocation.load(std::memory_order_acquire) & ~kRevocationPhaseMask;
    std::uint64_t unclaimed = generation | kRevocationNone;
    if (!m_revocation.compare_exchange_strong(unclaimed, generation | kRevocationAnnounced, kLightStoreOrder,
                                              std::memory_order_acquire)) {
        while (m_revocation.load(std::memory_order_acquire) == (generation | kRevocationAnnounced)) {
            PauseWhileSpinning();
        }
        if (neverAgain != 0) {
            m_state.fetch_or(kNeverBiased, std::memory_order_acq_rel);
        }
        return;
    }
    // A biased take stored its hold under the table lock, so what is read here is at least that.
    // A hold that looks inside may have been given up since, unseen: with the announcement out,
    // make the holder's stores seen and read again. The calling thread's own hold is always seen
    // as it is.
    std::uint32_t hold = m_fastHold.load(kLightLoadOrder);
    if ((hold & kFastInside) != 0 && m_biasedTo.load(std::memory_order_relaxed) != ThisThread()) {
        ProcessWideBarrier();
        hold = m_fastHold.load(kLightLoadOrder);
    }
    const bool inside = (hold & kFastInside) != 0;
    const std::uint64_t madeOrdinary =
        inside ? kHeld + kRef + ((hold & kFastReusing) != 0 ? kReusing : 0) : 0;
    state = m_state.load(std::memory_order_acquire);
    while (!m_state.compare_exchange_weak(state, ((state + madeOrdinary) & ~kBiased) | neverAgain,
                                          std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
    m_revocation.store(generation | (inside ? kRevocationHolderMadeOrdinary : kRevocationHolderOutside),
                       std::memory_order_release);
}

bool ProxyTurn::Holder::TryTakeOtherwise(ProxyTurn& turn, bool reusing) noexcept {
    if (m_turn) {
        Give();
        return TryTake(turn, reusing);
    }
    std::uint64_t state = turn.m_state.load(std::memory_order_acquire);
    const std::uint64_t taken = kHeld + kRef + (reusing ? kReusing : 0);
    while ((state & (kHeld | kBiased)) == 0) {
        if (turn.m_state.compare_exchange_weak(state, state + taken, std::memory_order_acquire,
                                               std::memory_order_acquire)) {
            m_biased = false;
            m_turn = &turn;
            return true;
        }
    }
    return false;
}

void ProxyTurn::Holder::StoreBiasedHold(std::uint32_t hold) noexcept {
    m_turn->m_fastHold.store(hold, kLightStoreOrder);
    LightBarrier();
    LearnWhetherMadeOrdinary(hold);
}

void ProxyTurn::Holder::LearnWhetherMadeOrdinary(std::uint32_t hold) noexcept {
    ProxyTurn* turn = m_turn;
    for (;;) {
        const std::uint64_t revocation = turn->m_revocation.load(kLightLoadOrder);
        if (GenerationOf(revocation) == m_generation) {
            const std::uint64_t phase = revocation & kRevocationPhaseMask;
            if (phase == kRevocationAnnounced) {
                PauseWhileSpinning();  // the other party is passing its barrier
                continue;
            }
            if (phase == kRevocationHolderMadeOrdinary) {
                m_biased = false;  // the hold is an ordinary one now, with a reference
            }
        }
        break;
    }
    if (hold == kFastGiving || !m_biased) {
        // The last store into the biased hold: from here on the turn may end at any time.
        turn->m_fastHold.store(kFastOut, std::memory_order_release);
    }
}

void ProxyTurn::Holder::RecordConnect(HRESULT hr) noexcept {
    if (!m_turn) {
        return;
    }
    const std::uint64_t count = (m_turn->m_connects.load(std::memory_order_relaxed) >> 32) + 1;
    m_turn->m_connects.store(count << 32 | static_cast<std::uint32_t>(hr), std::memory_order_relaxed);
}

void ProxyTurn::Holder::EndReuse() noexcept {
    if (m_turn && m_biased) {
        StoreBiasedHold(kFastInside);
    }
    if (m_turn && !m_biased) {
        EndOrdinaryReuse();
    }
}

void ProxyTurn::Holder::EndOrdinaryReuse() noexcept {
    ProxyTurn* turn = m_turn;
    if ((turn->m_state.load(std::memory_order_acquire) & kReusing) == 0) {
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

void ProxyTurn::Holder::GiveOtherwise() noexcept {
    if (!m_turn) {
        return;
    }
    if (m_biased) {
        LearnWhetherMadeOrdinary(kFastGiving);  // Give stored it
        if (m_biased) {
            m_turn = nullptr;  // no reference to drop: a biased hold takes none
            return;
        }
    }
    GiveOrdinary();
}

void ProxyTurn::Holder::GiveOrdinary() noexcept {
    ProxyTurn* turn = m_turn;
    std::uint64_t state = turn->m_state.load(std::memory_order_acquire);
    bool biasStarted = false;
    for (;;) {
        if (state & kKept) {
            // A detach kept the reused proxy: drop it first.
            EndOrdinaryReuse();
            state = turn->m_state.load(std::memory_order_acquire);
            continue;
        }
        if (state & kWaiterMask) {
            break;
        }
        // Nobody waits: the turn, the reuse and the reference go in one step; a turn that may be
        // biased is biased to this thread in the same step.
        const bool bias = (state & kNeverBiased) == 0 && RefsOf(state) > 1;
        if (bias && !biasStarted) {
            turn->StartBias();
            biasStarted = true;
        }
        if (turn->m_state.compare_exchange_weak(state, ((state & ~kTurnBits) - kRef) | (bias ? kBiased : 0),
                                                std::memory_order_acq_rel, std::memory_order_acquire)) {
            m_turn = nullptr;
            if (RefsOf(state) == 1) {
                turn->Destroy();
            }
            return;
        }
    }
    // Waiters: the turn goes first and they are woken while this reference keeps the turn alive.
    EndOrdinaryReuse();
    m_turn = nullptr;
    {
        std::lock_guard<std::mutex> sleepers(turn->m_sleepers);
        turn->m_state.fetch_and(~kTurnBits, std::memory_order_release);
    }
    turn->m_woken.notify_all();
    turn->Release();
}

void ProxyTurn::KeepForReuse(IUnknown* server, IUnknown* proxy) noexcept {
    SettleBias(false);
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
