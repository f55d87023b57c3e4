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
//
// The proxy under reuse: a holder that took the turn to reuse the entry's proxy (TryTake with
// `reusing`) calls the proxy without a reference of its own. The turn keeps it instead: whoever
// detaches the entry's proxy meanwhile (a notification, a reload, shutdown; always under the table
// lock) hands the turn a copy of its references (KeepForReuse), and the holder drops them when it
// gives the turn up, holding no lock. So the hit path counts no reference on the proxy.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <mutex>

#include "comkit/com_ptr.h"
#include "platform/win32.h"

namespace ttmx {

// On a cache line of its own: the callers of a server write it on every call, and the turns of
// different servers are made one after the other.
class alignas(64) ProxyTurn {
  public:
    // A new turn, free, with one reference for the caller (the entry). Placed on a line boundary
    // inside plain storage a line longer than itself: an over-aligned new takes the allocator's
    // aligned path, whose split chunks made a reload of an unchanged table about three times
    // slower per row at 10,000 rows (every row's entry makes and frees a turn).
    static ProxyTurn* Create() {
        constexpr std::size_t kStorageSize = sizeof(ProxyTurn) + alignof(ProxyTurn);
        void* storage = ::operator new(kStorageSize);
        void* place = storage;
        std::size_t space = kStorageSize;
        return new (std::align(alignof(ProxyTurn), sizeof(ProxyTurn), place, space)) ProxyTurn(storage);
    }
    ProxyTurn(const ProxyTurn&) = delete;
    ProxyTurn& operator=(const ProxyTurn&) = delete;

    // Drops a reference; the last one destroys the turn.
    void Release() noexcept {
        if (RefsOf(m_state.fetch_sub(kRef, std::memory_order_acq_rel)) == 1) {
            Destroy();
        }
    }

    // Callers waiting for the turn now. For tests, which wait until the callers they started are
    // either waiting here or at the proxy.
    unsigned WaitingCallers() const noexcept {
        return static_cast<unsigned>((m_state.load(std::memory_order_acquire) & kWaiterMask) >> kWaiterShift);
    }

    // A caller that holds the turn, with a reference on it. Gives both up when it ends.
    class Holder {
      public:
        Holder() = default;
        Holder(Holder&& other) noexcept : m_turn(other.m_turn) { other.m_turn = nullptr; }
        Holder& operator=(Holder&& other) noexcept {
            if (this != &other) {
                Give();
                m_turn = other.m_turn;
                other.m_turn = nullptr;
            }
            return *this;
        }
        ~Holder() { Give(); }
        // Takes `turn` when no caller holds it. Never waits, so it may be called under the table
        // lock. With `reusing`, the holder calls the entry's proxy as it is now, and the turn keeps
        // that proxy alive until Give or EndReuse.
        bool TryTake(ProxyTurn& turn, bool reusing) noexcept;
        bool Holds() const noexcept { return m_turn != nullptr; }
        // The holder's connection of a new proxy ended with `hr`: waiters that find no proxy
        // after their wait take this result instead of connecting once more to the same host.
        void RecordConnect(HRESULT hr) noexcept;
        // The holder no longer calls the proxy it took the turn to reuse: drops what the turn kept
        // of it. Call without the table lock: the references may be the proxy's last.
        void EndReuse() noexcept;
        // Gives the turn to the next caller (or none), ends a reuse (as EndReuse) and drops the
        // reference. Call without the table lock.
        void Give() noexcept;

      private:
        ProxyTurn* m_turn = nullptr;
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
    // (AddRef), which the holder drops when it is done. Calls nothing but AddRef, and Release of a
    // copy it did not keep (never the last reference: the caller still holds its own).
    void KeepForReuse(IUnknown* server, IUnknown* proxy) noexcept;

  private:
    explicit ProxyTurn(void* storage) noexcept : m_storage(storage) {}
    ~ProxyTurn() = default;
    // After the last reference: ends the turn and gives back the storage Create placed it in.
    void Destroy() noexcept {
        void* const storage = m_storage;
        this->~ProxyTurn();
        ::operator delete(storage);
    }

    // m_state: bit 0 the turn is held; bit 1 its holder reuses the entry's proxy; bit 2 the turn
    // keeps that proxy (m_kept*); bits 3 to 31 the waiters; bits 32 to 63 the references.
    static constexpr std::uint64_t kHeld = 1;
    static constexpr std::uint64_t kReusing = 2;
    static constexpr std::uint64_t kKept = 4;
    static constexpr std::uint64_t kTurnBits = kHeld | kReusing | kKept;
    static constexpr int kWaiterShift = 3;
    static constexpr std::uint64_t kWaiter = std::uint64_t{1} << kWaiterShift;
    static constexpr std::uint64_t kWaiterMask = 0xFFFFFFF8u;
    static constexpr std::uint64_t kRef = std::uint64_t{1} << 32;
    static std::uint64_t RefsOf(std::uint64_t state) noexcept { return state >> 32; }

    std::atomic<std::uint64_t> m_state{kRef};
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
