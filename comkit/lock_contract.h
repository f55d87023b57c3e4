// Lock contracts that run. In builds with TTMX_LOCK_CONTRACTS set to 1 (the test and sanitizer
// builds; the top-level CMakeLists decides, and the component library is always compiled without
// it) every lock of the kit (comkit/critical_section.h, comkit/mutex.h) records, per thread, that
// the thread holds it, so that:
//  - a lock can be asked whether the calling thread holds it: AssertHeld() / AssertNotHeld()
//    (and AssertReaderHeld() on a SharedMutex), to be called first in every function whose
//    comment says "caller holds";
//  - a lock given a LockKind (TrackAs) is checked at every acquisition against the kinds the
//    thread already holds (LockKind::mustNotHold: lock order and exclusion in one rule);
//  - a receiver of a call (a stand-in of a service) asserts which kinds its caller may hold:
//    AssertHoldsNoneOf(kinds, where);
//  - members written only at start-up and shutdown are written only inside a StartupScope
//    (StartupOnly<T>).
// Without the switch all of it compiles to nothing: the locks carry no extra member, the asserts
// are empty inline functions.
//
// A broken contract is reported through the violation handler: by default it prints the message
// to standard error and aborts, so that the test that ran into it fails with the message in its
// output. The kit's own tests replace the handler (SetViolationHandler) to see a report without
// dying.
//
// Threads: everything is recorded per thread (thread_local); nothing here takes a lock. A record
// holds up to kMaxHeldLocks distinct locks at once (recursion counts within one record).
#pragma once

#include <atomic>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <utility>

#if !defined(TTMX_LOCK_CONTRACTS)
#define TTMX_LOCK_CONTRACTS 0
#endif

namespace comkit {

// A kind of lock whose holds every thread counts. `bit` is the kind's own bit (one bit, distinct
// among the kinds of a program); `mustNotHold` the bits of the kinds that the taking thread may
// not hold when it takes a lock of this kind: the kinds that come after it in the lock order,
// the kinds it is never held with, and its own bit when a lock of the kind is never taken again
// by a thread that holds one.
struct LockKind {
    const char* name;
    unsigned bit;
    unsigned mustNotHold;
};

namespace lock_contract {

inline constexpr bool kEnabled = TTMX_LOCK_CONTRACTS != 0;
inline constexpr int kMaxHeldLocks = 32;
inline constexpr int kMaxKinds = 32;

// The handler gets one line that says what broke, which lock, and where.
using ViolationHandler = void (*)(const char* message);

inline void AbortWithMessage(const char* message) {
    std::fprintf(stderr, "lock contract broken: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

inline std::atomic<ViolationHandler> g_violationHandler{&AbortWithMessage};

// For the kit's own tests: replaces the handler, returns the one before.
inline ViolationHandler SetViolationHandler(ViolationHandler handler) {
    return g_violationHandler.exchange(handler ? handler : &AbortWithMessage);
}

inline void Report(const char* what, const char* lockName, const char* where) {
    char message[512];
    std::snprintf(message, sizeof message, "%s%s%s%s%s", what, lockName ? ": " : "", lockName ? lockName : "",
                  where ? " at " : "", where ? where : "");
    g_violationHandler.load()(message);
}

#if TTMX_LOCK_CONTRACTS

// What one thread holds.
struct HeldLock {
    const void* lock;
    const LockKind* kind;
    unsigned exclusive;  // recursion depth of exclusive holds
    unsigned shared;     // recursion depth of shared holds
};
struct ThreadRecord {
    HeldLock held[kMaxHeldLocks];
    int count;
    unsigned kindCounts[kMaxKinds];
    unsigned heldKinds;  // bits of the kinds with a count above 0
    int startupDepth;
};
inline thread_local ThreadRecord t_record{};

inline int KindIndex(const LockKind& kind) {
    for (int i = 0; i < kMaxKinds; ++i) {
        if (kind.bit == (1u << i)) {
            return i;
        }
    }
    return -1;
}

inline HeldLock* Find(const void* lock) {
    ThreadRecord& record = t_record;
    for (int i = 0; i < record.count; ++i) {
        if (record.held[i].lock == lock) {
            return &record.held[i];
        }
    }
    return nullptr;
}

inline void NoteAcquired(const void* lock, const LockKind* kind, bool shared) {
    ThreadRecord& record = t_record;
    HeldLock* held = Find(lock);
    if (!held) {
        if (record.count == kMaxHeldLocks) {
            Report("more locks held at once than the record keeps", kind ? kind->name : nullptr, nullptr);
            return;
        }
        held = &record.held[record.count++];
        *held = HeldLock{lock, kind, 0, 0};
    }
    if (shared) {
        ++held->shared;
    } else {
        ++held->exclusive;
    }
    if (kind) {
        const int index = KindIndex(*kind);
        if (index >= 0 && record.kindCounts[index]++ == 0) {
            record.heldKinds |= kind->bit;
        }
    }
}

inline void NoteReleased(const void* lock, bool shared) {
    ThreadRecord& record = t_record;
    HeldLock* held = Find(lock);
    if (!held || (shared ? held->shared : held->exclusive) == 0) {
        Report("released by a thread that does not hold it", held && held->kind ? held->kind->name : nullptr,
               nullptr);
        return;
    }
    if (shared) {
        --held->shared;
    } else {
        --held->exclusive;
    }
    if (const LockKind* kind = held->kind) {
        const int index = KindIndex(*kind);
        if (index >= 0 && --record.kindCounts[index] == 0) {
            record.heldKinds &= ~kind->bit;
        }
    }
    if (held->exclusive == 0 && held->shared == 0) {
        *held = record.held[--record.count];
    }
}

inline bool ThisThreadHolds(const void* lock, bool exclusively) {
    const HeldLock* held = Find(lock);
    return held && (exclusively ? held->exclusive != 0 : held->exclusive + held->shared != 0);
}

inline unsigned HeldKinds() {
    return t_record.heldKinds;
}

// The names of the kinds in `kinds` that this thread holds, joined by ", ".
inline void HeldKindNames(unsigned kinds, char* text, std::size_t size) {
    std::size_t used = 0;
    text[0] = '\0';
    unsigned named = 0;
    for (int i = 0; i < t_record.count; ++i) {
        const LockKind* kind = t_record.held[i].kind;
        if (kind && (kind->bit & kinds) != 0 && (named & kind->bit) == 0 && used < size) {
            named |= kind->bit;
            used += std::snprintf(text + used, size - used, "%s%s", used ? ", " : "", kind->name);
        }
    }
}

// Before a lock of `kind` is taken (or tried): the order and exclusion rules.
inline void CheckOrder(const LockKind* kind) {
    if (kind && (t_record.heldKinds & kind->mustNotHold) != 0) {
        char held[200];
        HeldKindNames(t_record.heldKinds & kind->mustNotHold, held, sizeof held);
        char what[300];
        std::snprintf(what, sizeof what, "taken while this thread holds %s", held);
        Report(what, kind->name, nullptr);
    }
}

inline bool InStartup() {
    return t_record.startupDepth > 0;
}
inline void EnterStartup() {
    ++t_record.startupDepth;
}
inline void LeaveStartup() {
    --t_record.startupDepth;
}

#else

inline void CheckOrder(const LockKind*) {}
inline void NoteAcquired(const void*, const LockKind*, bool) {}
inline void NoteReleased(const void*, bool) {}
inline bool ThisThreadHolds(const void*, bool) {
    return true;
}
inline unsigned HeldKinds() {
    return 0;
}
inline void HeldKindNames(unsigned, char* text, std::size_t size) {
    if (size) {
        text[0] = '\0';
    }
}
inline bool InStartup() {
    return true;
}
inline void EnterStartup() {}
inline void LeaveStartup() {}

#endif

// The part of a kit lock that keeps its contract: its kind, and the calls the lock makes around
// every acquisition and release. Empty without the switch.
class LockTracking {
  public:
    void TrackAs(const LockKind& kind) {
#if TTMX_LOCK_CONTRACTS
        m_kind = &kind;
#else
        (void)kind;
#endif
    }
    void BeforeLock() const { CheckOrder(Kind()); }
    void Locked(const void* lock, bool shared) const { NoteAcquired(lock, Kind(), shared); }
    void Unlocking(const void* lock, bool shared) const { NoteReleased(lock, shared); }
    // A lock's Lock and TryLock around its own take and try (`take()`, `tryTake()` -> bool).
    template <class Take>
    void Lock(const void* lock, bool shared, Take take) const {
        BeforeLock();
        take();
        Locked(lock, shared);
    }
    template <class TryTake>
    bool TryLock(const void* lock, bool shared, TryTake tryTake) const {
        BeforeLock();
        if (!tryTake()) {
            return false;
        }
        Locked(lock, shared);
        return true;
    }
    void AssertHeld(const void* lock, bool exclusively) const {
        if (kEnabled && !ThisThreadHolds(lock, exclusively)) {
            Report(exclusively ? "not held by the calling thread" : "not held (shared or not) by the calling thread",
                   Name(), nullptr);
        }
    }
    void AssertNotHeld(const void* lock) const {
        if (kEnabled && ThisThreadHolds(lock, false)) {
            Report("held by the calling thread", Name(), nullptr);
        }
    }

  private:
#if TTMX_LOCK_CONTRACTS
    const LockKind* Kind() const { return m_kind; }
    const LockKind* m_kind = nullptr;
#else
    const LockKind* Kind() const { return nullptr; }
#endif
    const char* Name() const { return Kind() ? Kind()->name : nullptr; }
};

}  // namespace lock_contract

// At a receiver of a call: the calling thread holds no lock of the kinds whose bits are in
// `kinds`. `where` names the receiver in the report.
inline void AssertHoldsNoneOf(unsigned kinds, const char* where) {
    if constexpr (lock_contract::kEnabled) {
        if (const unsigned held = lock_contract::HeldKinds() & kinds) {
            char names[200];
            lock_contract::HeldKindNames(held, names, sizeof names);
            char what[300];
            std::snprintf(what, sizeof what, "called while the caller holds %s", names);
            lock_contract::Report(what, nullptr, where);
        }
    }
}

// Marks the stretch of start-up or shutdown on the thread that runs it: StartupOnly members may
// be written inside it. Scopes nest.
class StartupScope {
  public:
    StartupScope() { lock_contract::EnterStartup(); }
    ~StartupScope() { lock_contract::LeaveStartup(); }
    StartupScope(const StartupScope&) = delete;
    StartupScope& operator=(const StartupScope&) = delete;
};

// A member that only start-up and shutdown write (inside a StartupScope) and that every thread
// reads without a lock, because no other thread reads it while it is written. Reads: Get(), ->
// and *. Writes: Set(), which reports a write outside start-up.
template <class T>
class StartupOnly {
  public:
    StartupOnly() = default;
    explicit StartupOnly(T value) : m_value(std::move(value)) {}
    StartupOnly(const StartupOnly&) = delete;
    StartupOnly& operator=(const StartupOnly&) = delete;

    const T& Get() const { return m_value; }
    const T& operator*() const { return m_value; }
    const T* operator->() const { return &m_value; }
    // The value, for writing. `where` names the writer in the report.
    T& Set(const char* where = nullptr) {
        if (!lock_contract::InStartup()) {
            lock_contract::Report("start-up member written outside start-up and shutdown", nullptr, where);
        }
        return m_value;
    }

  private:
    T m_value{};
};

}  // namespace comkit
