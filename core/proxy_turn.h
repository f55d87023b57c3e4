// The turn of one server's callers at its generic proxy (ProxyTurn), and the two ways a caller
// holds it (ProxyTurn::Holder, ProxyTurn::Waiter).
//
// The callers of one server take turns for the steps that call the server's proxy or make a new
// one: the reuse check (QueryInterface, CheckConnection) and the connection of a replacement. So
// a proxy whose check fails is given up before the next caller of that server looks at the entry
// again, and of several callers that find no proxy one connects while the others wait and then
// reuse what it stored. Every server has a turn of its own: a slow check or connect holds up only
// its own server's callers.
//
// Locking: the turn is taken under the table lock (shared or exclusive) with TryTake, which never
// waits, and is kept after the table lock is gone; a caller that finds the turn taken becomes a
// Waiter under the table lock, leaves the lock, and waits (Waiter::Await) holding no lock. The
// holder takes the table lock while it holds the turn (to give up a failed proxy, to store a new
// one). So the turn comes before the table lock, and under the table lock it is only tried.
// The holder calls the proxy and the services with the turn held: that is what the turn is for.
// In the builds with lock contracts (comkit/lock_contract.h) a wait reports a caller that holds
// any lock of the core.
//
// Lifetime: counted. The entry holds one reference from its construction to its destruction; the
// holder and each waiter hold one, taken in the same atomic step as the turn or the wait, so a
// turn whose entry a reload destroys meanwhile lives on until its holder and waiters are done.
// A biased holder holds no reference (see below): the entry's end waits for one that is giving
// the turn up right then.
//
// The proxy under reuse: a holder that took the turn to reuse the entry's proxy (TryTake with
// `reusing`) calls the proxy without a reference of its own. The turn keeps it instead: whoever
// detaches the entry's proxy meanwhile (a notification, a reload, shutdown; always under the table
// lock) hands the turn a copy of its references (KeepForReuse), and the holder drops them when it
// gives the turn up, holding no lock. So the hit path counts no reference on the proxy.
//
// Bias: a turn that one thread keeps taking is biased to that thread. The thread then takes and
// gives it with plain stores into the turn's own line (the biased hold), without a locked
// instruction and without a reference: its turn is only ever taken under the table lock, so no
// other party comes between the take and the table lock's end. Every other party ends the bias
// before it relies on the turn's state (SettleBias): a caller of another thread that wants the
// turn, a detach of the proxy, the entry's end. They do it under the table lock's write side or
// on a turn that no look-up can reach any more, so no biased take runs meanwhile; only the biased
// holder's give, which runs without the lock, may cross it. That crossing is an asymmetric
// handshake (core/process_barrier.h): the give stores its end and then reads whether the bias is
// being ended; the settling party announces, passes a process-wide barrier (only when the holder
// looks inside), and reads the biased hold. A holder found inside becomes an ordinary holder in
// the same step that ends the bias, with its reference, and learns it from the turn's revocation
// word when it gives. A turn that a caller of another thread had to take from its biased holder
// is not biased again: callers of one server on several threads take it by compare-exchange.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <mutex>

#include "comkit/com_ptr.h"
#include "core/process_barrier.h"
#include "platform/win32.h"

namespace ttmx {

// On a cache line of its own: the callers of a server write it on every call, and the turns of
// different servers are made one after the other.
class alignas(64) ProxyTurn {
  public:
    // A new turn, free and not biased, with one reference for the caller (the entry). Placed on a
    // line boundary inside plain storage a line longer than itself: an over-aligned new takes the
    // allocator's aligned path, whose split chunks made a reload of an unchanged table about three
    // times slower per row at 10,000 rows (every row's entry makes and frees a turn).
    static ProxyTurn* Create();
    ProxyTurn(const ProxyTurn&) = delete;
    ProxyTurn& operator=(const ProxyTurn&) = delete;

    // Drops a reference; the last one destroys the turn.
    void Release() noexcept {
        if (RefsOf(m_state.fetch_sub(kRef, std::memory_order_acq_rel)) == 1) {
            Destroy();
        }
    }
    // The entry's Release, at its end: the entry has left its table, so no look-up reaches the
    // turn any more; a biased holder still inside becomes an ordinary one first, and one that is
    // giving the turn up right then is waited for (a few instructions). Holding no lock: it may
    // pass a process-wide barrier.
    void ReleaseFromEntry() noexcept {
        SettleBias(false);
        AwaitBiasedHolderOut();
        Release();
    }
    // Whether the turn is biased to a thread: for tests, which check who takes it how.
    bool Biased() const noexcept { return (m_state.load(std::memory_order_acquire) & kBiased) != 0; }

    // Callers waiting for the turn now. For tests, which wait until the callers they started are
    // either waiting here or at the proxy.
    unsigned WaitingCallers() const noexcept {
        return static_cast<unsigned>((m_state.load(std::memory_order_acquire) & kWaiterMask) >> kWaiterShift);
    }

    // A caller that holds the turn, with a reference on it. Gives both up when it ends.
    class Holder {
      public:
        Holder() = default;
        Holder(Holder&& other) noexcept
            : m_turn(other.m_turn), m_biased(other.m_biased), m_generation(other.m_generation) {
            other.m_turn = nullptr;
        }
        Holder& operator=(Holder&& other) noexcept {
            if (this != &other) {
                Give();
                m_turn = other.m_turn;
                m_biased = other.m_biased;
                m_generation = other.m_generation;
                other.m_turn = nullptr;
            }
            return *this;
        }
        ~Holder() { Give(); }
        // Caller holds the table lock (either side). Takes `turn` when no caller holds it and it is
        // not biased to another thread; a turn biased to this thread is taken with plain stores.
        // Never waits. With `reusing`, the holder calls the entry's proxy as it is now, and the
        // turn keeps that proxy alive until Give or EndReuse.
        bool TryTake(ProxyTurn& turn, bool reusing) noexcept {
            if (!m_turn && (turn.m_state.load(std::memory_order_acquire) & kBiased) != 0 &&
                turn.m_biasedTo.load(std::memory_order_relaxed) == ThisThread()) {
                // No party ends a bias while the table lock is held here, so the hold needs no
                // handshake now; the lock's end publishes it to the next writer.
                turn.m_fastHold.store(kFastInside | (reusing ? kFastReusing : 0), kLightStoreOrder);
                m_generation = GenerationOf(turn.m_revocation.load(std::memory_order_relaxed));
                m_biased = true;
                m_turn = &turn;
                return true;
            }
            return TryTakeOtherwise(turn, reusing);
        }
        // Whether this holder took a biased turn with plain stores and no party has made it an
        // ordinary holder since, as far as the holder knows: for tests.
        bool HoldsBiased() const noexcept { return m_turn && m_biased; }
        bool Holds() const noexcept { return m_turn != nullptr; }
        // The holder's connection of a new proxy ended with `hr`: waiters that find no proxy
        // after their wait take this result instead of connecting once more to the same host.
        void RecordConnect(HRESULT hr) noexcept;
        // The holder no longer calls the proxy it took the turn to reuse: drops what the turn kept
        // of it. Call without the table lock: the references may be the proxy's last.
        void EndReuse() noexcept;
        // Gives the turn to the next caller (or none), ends a reuse (as EndReuse) and drops the
        // reference. Call without the table lock.
        void Give() noexcept {
            if (m_turn && m_biased) {
                ProxyTurn* turn = m_turn;
                turn->m_fastHold.store(kFastGiving, kLightStoreOrder);
                LightBarrier();
                const std::uint64_t revocation = turn->m_revocation.load(kLightLoadOrder);
                if (GenerationOf(revocation) != m_generation ||
                    (revocation & kRevocationPhaseMask) == kRevocationNone) {
                    // No party is ending this bias: the last store, then the turn may end.
                    turn->m_fastHold.store(kFastOut, std::memory_order_release);
                    m_turn = nullptr;
                    return;
                }
            }
            GiveOtherwise();
        }

      private:
        // A biased holder stores `hold` as its biased hold and then learns whether a party that
        // ended the bias made it an ordinary holder meanwhile (then m_biased is cleared). Ends
        // with kFastOut when it gives (kFastGiving) or was made ordinary: after that store it no
        // longer touches the biased hold, and the turn may end.
        void StoreBiasedHold(std::uint32_t hold) noexcept;
        // The rest of StoreBiasedHold, after its store and barrier.
        void LearnWhetherMadeOrdinary(std::uint32_t hold) noexcept;
        // TryTake of a turn that is not biased to this thread (or with a turn held already).
        bool TryTakeOtherwise(ProxyTurn& turn, bool reusing) noexcept;
        // Give of an ordinary holder, or of a biased one whose bias a party is ending (its
        // kFastGiving is stored).
        void GiveOtherwise() noexcept;
        void GiveOrdinary() noexcept;
        void EndOrdinaryReuse() noexcept;

        ProxyTurn* m_turn = nullptr;
        // The turn was taken biased, in the bias whose generation m_generation names.
        bool m_biased = false;
        std::uint32_t m_generation = 0;
    };

    // A caller that found the turn taken, with a reference on it. Made under the table lock,
    // awaited without it.
    class Waiter {
      public:
        Waiter() = default;
        Waiter(Waiter&& other) noexcept
            : m_turn(other.m_turn), m_connectsBefore(other.m_connectsBefore) {
            other.m_turn = nullptr;
        }
        Waiter& operator=(Waiter&& other) noexcept {
            if (this != &other) {
                Leave();
                m_turn = other.m_turn;
                m_connectsBefore = other.m_connectsBefore;
                other.m_turn = nullptr;
            }
            return *this;
        }
        ~Waiter() { Leave(); }
        // Registers as a waiter of `turn`. Never waits, so it may be called under the table lock.
        void Join(ProxyTurn& turn) noexcept;
        bool Joined() const noexcept { return m_turn != nullptr; }
        // The turn was biased to another thread when this caller joined: the caller ends the bias
        // (EndBias) before it waits, holding the table lock's write side.
        bool OfBiasedTurn() const noexcept { return m_turn && m_turn->Biased(); }
        // Caller holds the table lock's write side. Ends the bias for good (SettleBias); the
        // biased holder, if it is inside, becomes an ordinary one, which Await then waits for.
        void EndBias() noexcept {
            if (m_turn) {
                m_turn->SettleBias(true);
            }
        }
        // Waits, holding no lock, until the holder of the turn gives it up; then leaves the turn.
        // True, with *phrConnect, when a connection of a new proxy ended while this caller
        // waited: the result of the last one.
        bool Await(HRESULT* phrConnect) noexcept;

      private:
        void Leave() noexcept;
        ProxyTurn* m_turn = nullptr;
        std::uint32_t m_connectsBefore = 0;
    };

    // Caller holds the table lock's write side, and is about to give up the entry's references
    // on `server` and `proxy`: when the holder of the turn reuses them, the turn takes a copy
    // (AddRef), which the holder drops when it is done. Ends a bias first (SettleBias). Calls
    // nothing but AddRef, and Release of a copy it did not keep (never the last reference: the
    // caller still holds its own).
    void KeepForReuse(IUnknown* server, IUnknown* proxy) noexcept;

  private:
    explicit ProxyTurn(void* storage) noexcept : m_storage(storage) {}
    ~ProxyTurn() = default;
    // After the last reference: ends the turn and gives back the storage Create placed it in.
    void Destroy() noexcept;
    // Until a biased holder that is giving the turn up has made its last store (kFastOut).
    void AwaitBiasedHolderOut() const noexcept;
    // Caller holds the table lock's write side, or no look-up can reach the turn any more. Ends
    // a bias: a biased holder that is inside becomes an ordinary holder, with a reference, in the
    // same step. With `forGood` the turn is never biased again. Passes a process-wide barrier
    // when the biased holder looks inside and is not the calling thread.
    void SettleBias(bool forGood) noexcept;

    // m_state: bit 0 the turn is held by an ordinary holder; bit 1 its holder reuses the entry's
    // proxy; bit 2 the turn keeps that proxy (m_kept*); bit 3 the turn is biased to m_biasedTo
    // (never with bit 0); bit 4 the turn is not biased again; bits 5 to 31 the waiters; bits 32
    // to 63 the references.
    static constexpr std::uint64_t kHeld = 1;
    static constexpr std::uint64_t kReusing = 2;
    static constexpr std::uint64_t kKept = 4;
    static constexpr std::uint64_t kBiased = 8;
    static constexpr std::uint64_t kNeverBiased = 16;
    static constexpr std::uint64_t kTurnBits = kHeld | kReusing | kKept;
    static constexpr int kWaiterShift = 5;
    static constexpr std::uint64_t kWaiter = std::uint64_t{1} << kWaiterShift;
    static constexpr std::uint64_t kWaiterMask = 0xFFFFFFE0u;
    static constexpr std::uint64_t kRef = std::uint64_t{1} << 32;
    static std::uint64_t RefsOf(std::uint64_t state) noexcept { return state >> 32; }

    // The biased hold, m_fastHold, written by the thread the turn is biased to (and reset by
    // StartBias): out, inside (and reusing the proxy), or giving the turn up (between its give's
    // store and its look at the revocation word).
    static constexpr std::uint32_t kFastOut = 0;
    static constexpr std::uint32_t kFastInside = 1;
    static constexpr std::uint32_t kFastReusing = 2;
    static constexpr std::uint32_t kFastGiving = 4;
    // m_revocation: the bias's generation (high half) and how the party that ends it gets on
    // (low half): not at all, announced (the barrier is under way), done with the holder outside,
    // done with the holder made an ordinary one.
    static constexpr std::uint64_t kRevocationNone = 0;
    static constexpr std::uint64_t kRevocationAnnounced = 1;
    static constexpr std::uint64_t kRevocationHolderOutside = 2;
    static constexpr std::uint64_t kRevocationHolderMadeOrdinary = 3;
    static constexpr std::uint64_t kRevocationPhaseMask = 0xFFFFFFFFu;
    // The calling thread, for the bias: unique among the threads alive, never 0.
    static std::uint32_t ThisThread() noexcept { return static_cast<std::uint32_t>(GetCurrentThreadId()); }
    static std::uint32_t GenerationOf(std::uint64_t revocation) noexcept {
        return static_cast<std::uint32_t>(revocation >> 32);
    }
    // The holder of an ordinary turn gives it and no caller waits: the turn is biased to the
    // calling thread from now on, in a new generation. Before the step that clears kHeld.
    void StartBias() noexcept;

    // The words every take and give reads, first on the turn's line.
    std::atomic<std::uint64_t> m_state{kRef};
    // Written under a held turn (kHeld) before the give that sets kBiased; read by biased takes.
    std::atomic<std::uint32_t> m_biasedTo{0};
    std::atomic<std::uint32_t> m_fastHold{kFastOut};
    // Written by StartBias and by the party that ends a bias; read by the biased holder's give.
    std::atomic<std::uint64_t> m_revocation{0};
    // Where waiters sleep once they have spun: the holder clears kHeld under m_sleepers when
    // waiters are counted, then wakes them, so no wake-up is lost between a waiter's look and
    // its sleep.
    std::mutex m_sleepers;
    std::condition_variable m_woken;
    // The connections of new proxies made under this turn: their count (high half) and the
    // result of the last (low half), written by the holder, read by waiters after their wait.
    std::atomic<std::uint64_t> m_connects{0};
    // The proxy under reuse, kept for the holder: written by KeepForReuse while kReusing is set
    // and kKept is not, before it sets kKept; taken by the holder (EndReuse) after the step that
    // clears both, from which on no detach writes them. The state word orders every access, so
    // they need no lock of their own.
    comkit::CComPtr<IUnknown> m_keptServer;
    comkit::CComPtr<IUnknown> m_keptProxy;
    // The storage the turn was placed in (Create), given back by the last Release.
    void* const m_storage;
};

}  // namespace ttmx
