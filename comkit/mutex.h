// The standard library's mutexes as capabilities of the thread-safety analysis
// (comkit/thread_annotations.h), with their scoped guards: the standard library of gcc and mingw
// declares none, so members guarded by a bare std::mutex could not be checked.
//
// Contract: Mutex is a plain exclusive lock, SharedMutex a reader-writer lock; neither is
// recursive. MutexLock and WriterLock hold the lock exclusively for one scope, ReaderLock holds a
// SharedMutex shared for one scope. None of these is copyable or movable.
//
// Contracts (comkit/lock_contract.h): AssertHeld() reports a calling thread that does not hold
// the lock exclusively, AssertReaderHeld() one that holds it neither way, AssertNotHeld() one
// that holds it either way; TrackAs gives a lock a kind whose order every acquisition checks.
// They report only in builds with the lock contracts on.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "comkit/lock_contract.h"
#include "comkit/thread_annotations.h"

namespace comkit {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() {
        m_tracking.Lock(this, false, [this] { m_mutex.lock(); });
    }
    void Unlock() RELEASE() {
        m_tracking.Unlocking(this, false);
        m_mutex.unlock();
    }
    // Takes the lock if no thread holds it.
    bool TryLock() TRY_ACQUIRE(true) {
        return m_tracking.TryLock(this, false, [this] { return m_mutex.try_lock(); });
    }

    // Gives the lock a kind (comkit/lock_contract.h); before it is first taken.
    void TrackAs(const LockKind& kind) { m_tracking.TrackAs(kind); }
    void AssertHeld() const ASSERT_CAPABILITY(this) { m_tracking.AssertHeld(this, true); }
    void AssertNotHeld() const { m_tracking.AssertNotHeld(this); }

  private:
    std::mutex m_mutex;
    [[no_unique_address]] lock_contract::LockTracking m_tracking;
};

// Holds a Mutex or a SharedMutex exclusively for one scope.
template <class TMutex>
class SCOPED_CAPABILITY ExclusiveLock {
  public:
    explicit ExclusiveLock(TMutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~ExclusiveLock() RELEASE() { m_mutex.Unlock(); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

  private:
    TMutex& m_mutex;
};

using MutexLock = ExclusiveLock<Mutex>;

class CAPABILITY("shared mutex") SharedMutex {
  public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void Lock() ACQUIRE() {
        m_tracking.Lock(this, false, [this] { m_mutex.lock(); });
    }
    void Unlock() RELEASE() {
        m_tracking.Unlocking(this, false);
        m_mutex.unlock();
    }
    void LockShared() ACQUIRE_SHARED() {
        m_tracking.Lock(this, true, [this] { m_mutex.lock_shared(); });
    }
    void UnlockShared() RELEASE_SHARED() {
        m_tracking.Unlocking(this, true);
        m_mutex.unlock_shared();
    }
    // Take the lock if no thread holds it exclusively (shared) or at all (exclusive).
    bool TryLock() TRY_ACQUIRE(true) {
        return m_tracking.TryLock(this, false, [this] { return m_mutex.try_lock(); });
    }
    bool TryLockShared() TRY_ACQUIRE_SHARED(true) {
        return m_tracking.TryLock(this, true, [this] { return m_mutex.try_lock_shared(); });
    }

    // Gives the lock a kind (comkit/lock_contract.h); before it is first taken.
    void TrackAs(const LockKind& kind) { m_tracking.TrackAs(kind); }
    void AssertHeld() const ASSERT_CAPABILITY(this) { m_tracking.AssertHeld(this, true); }
    void AssertReaderHeld() const ASSERT_SHARED_CAPABILITY(this) { m_tracking.AssertHeld(this, false); }
    void AssertNotHeld() const { m_tracking.AssertNotHeld(this); }

  private:
    std::shared_mutex m_mutex;
    [[no_unique_address]] lock_contract::LockTracking m_tracking;
};

using WriterLock = ExclusiveLock<SharedMutex>;

class SCOPED_CAPABILITY ReaderLock {
  public:
    explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : m_mutex(mutex) { m_mutex.LockShared(); }
    ~ReaderLock() RELEASE() { m_mutex.UnlockShared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

  private:
    SharedMutex& m_mutex;
};

}  // namespace comkit
