// The standard library's mutexes as capabilities of the thread-safety analysis
// (comkit/thread_annotations.h), with their scoped guards: the standard library of gcc and mingw
// declares none, so members guarded by a bare std::mutex could not be checked.
//
// Contract: Mutex is a plain exclusive lock, SharedMutex a reader-writer lock; neither is
// recursive. MutexLock and WriterLock hold the lock exclusively for one scope, ReaderLock holds a
// SharedMutex shared for one scope. None of these is copyable or movable.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "comkit/thread_annotations.h"

namespace comkit {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }
    // Takes the lock if no thread holds it.
    bool TryLock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

  private:
    std::mutex m_mutex;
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

    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }
    void LockShared() ACQUIRE_SHARED() { m_mutex.lock_shared(); }
    void UnlockShared() RELEASE_SHARED() { m_mutex.unlock_shared(); }
    // Take the lock if no thread holds it exclusively (shared) or at all (exclusive).
    bool TryLock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    bool TryLockShared() TRY_ACQUIRE_SHARED(true) { return m_mutex.try_lock_shared(); }

  private:
    std::shared_mutex m_mutex;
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
