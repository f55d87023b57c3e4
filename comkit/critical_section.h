// Recursive locks over the platform's CRITICAL_SECTION, and a scoped guard for them.
//
// Contract:
//  - Both locks are recursive: the owning thread may Lock again; it must Unlock as often.
//  - CComAutoCriticalSection is ready from construction to destruction.
//  - CComCriticalSection is usable only between a successful Init() and Term(); Init() reports
//    failure as an HRESULT instead of throwing. A section still initialised at destruction is
//    terminated then. Neither lock may be destroyed while held.
//  - CComCritSecLock<TLock> holds a lock for one scope (either section, or an object's
//    CComObjectRootEx Lock/Unlock): it locks at construction unless told not
//    to, and unlocks at destruction if it still holds it. Lock() while held and Unlock() while not
//    held do nothing: the guard counts at most one level of its own.
// None of these is copyable or movable.
//
// Thread-safety analysis (comkit/thread_annotations.h): both sections are capabilities and the
// guard is a scoped one, so members GUARDED_BY a section are checked in the clang-tsa build. The
// analysis treats the sections as not recursive: code that takes one it already holds is
// reported, which is how the system's code means to use them. A guard made with `initialLock`
// false starts without the lock as far as the analysis knows; give it true and the analysis is
// not told (use the one-argument form to take the lock at once).
//
// Contracts (comkit/lock_contract.h): AssertHeld() reports a calling thread that does not hold
// the section, AssertNotHeld() one that does; TrackAs gives a section a kind whose order every
// acquisition checks. They report only in builds with the lock contracts on.
#pragma once

#include <type_traits>

#include "comkit/lock_contract.h"
#include "comkit/thread_annotations.h"
#include "platform/win32.h"

namespace comkit {

class CAPABILITY("mutex") CComAutoCriticalSection {
  public:
    CComAutoCriticalSection() noexcept { InitializeCriticalSection(&m_sec); }
    // A section whose waiters spin up to `spinCount` times before they sleep: for a lock that is
    // held only for short look-ups by many threads.
    explicit CComAutoCriticalSection(DWORD spinCount) noexcept {
        if (!InitializeCriticalSectionAndSpinCount(&m_sec, spinCount)) {
            InitializeCriticalSection(&m_sec);
        }
    }
    ~CComAutoCriticalSection() { DeleteCriticalSection(&m_sec); }
    CComAutoCriticalSection(const CComAutoCriticalSection&) = delete;
    CComAutoCriticalSection& operator=(const CComAutoCriticalSection&) = delete;

    HRESULT Lock() noexcept ACQUIRE() {
        m_tracking.Lock(this, false, [this] { EnterCriticalSection(&m_sec); });
        return S_OK;
    }
    HRESULT Unlock() noexcept RELEASE() {
        m_tracking.Unlocking(this, false);
        LeaveCriticalSection(&m_sec);
        return S_OK;
    }
    // Takes the lock if no other thread holds it.
    bool TryLock() noexcept TRY_ACQUIRE(true) {
        return m_tracking.TryLock(this, false, [this] { return TryEnterCriticalSection(&m_sec) != FALSE; });
    }

    // Gives the section a kind (comkit/lock_contract.h); before it is first taken.
    void TrackAs(const LockKind& kind) noexcept { m_tracking.TrackAs(kind); }
    void AssertHeld() const noexcept ASSERT_CAPABILITY(this) { m_tracking.AssertHeld(this, true); }
    void AssertNotHeld() const noexcept { m_tracking.AssertNotHeld(this); }

  private:
    CRITICAL_SECTION m_sec;
    [[no_unique_address]] lock_contract::LockTracking m_tracking;
};

class CAPABILITY("mutex") CComCriticalSection {
  public:
    CComCriticalSection() noexcept = default;
    ~CComCriticalSection() { Term(); }
    CComCriticalSection(const CComCriticalSection&) = delete;
    CComCriticalSection& operator=(const CComCriticalSection&) = delete;

    // S_OK once the section can be used; S_OK again when already initialised.
    HRESULT Init() noexcept {
        if (m_initialized) {
            return S_OK;
        }
        if (!InitializeCriticalSectionAndSpinCount(&m_sec, 0)) {
            DWORD error = GetLastError();
            return error ? HRESULT_FROM_WIN32(error) : E_OUTOFMEMORY;
        }
        m_initialized = true;
        return S_OK;
    }
    // Ends the section; S_OK also when it was not initialised.
    HRESULT Term() noexcept {
        if (m_initialized) {
            DeleteCriticalSection(&m_sec);
            m_initialized = false;
        }
        return S_OK;
    }
    HRESULT Lock() noexcept ACQUIRE() {
        m_tracking.Lock(this, false, [this] { EnterCriticalSection(&m_sec); });
        return S_OK;
    }
    HRESULT Unlock() noexcept RELEASE() {
        m_tracking.Unlocking(this, false);
        LeaveCriticalSection(&m_sec);
        return S_OK;
    }
    // Takes the lock if no other thread holds it.
    bool TryLock() noexcept TRY_ACQUIRE(true) {
        return m_tracking.TryLock(this, false, [this] { return TryEnterCriticalSection(&m_sec) != FALSE; });
    }

    // Gives the section a kind (comkit/lock_contract.h); before it is first taken.
    void TrackAs(const LockKind& kind) noexcept { m_tracking.TrackAs(kind); }
    void AssertHeld() const noexcept ASSERT_CAPABILITY(this) { m_tracking.AssertHeld(this, true); }
    void AssertNotHeld() const noexcept { m_tracking.AssertNotHeld(this); }

  private:
    CRITICAL_SECTION m_sec{};
    bool m_initialized = false;
    [[no_unique_address]] lock_contract::LockTracking m_tracking;
};

// To the analysis the guard holds its lock from construction (one argument) to destruction, minus
// the stretches between an Unlock() and the next Lock(); a destruction after Unlock() is fine. It
// reports Lock() while held and Unlock() while not held, which the guard itself would tolerate.
template <class TLock>
class SCOPED_CAPABILITY CComCritSecLock {
  public:
    explicit CComCritSecLock(TLock& lock) noexcept ACQUIRE(lock) : m_lock(lock) { Lock(); }
    CComCritSecLock(TLock& lock, bool initialLock) noexcept EXCLUDES(lock) : m_lock(lock) {
        if (initialLock) {
            Lock();
        }
    }
    ~CComCritSecLock() RELEASE() { Unlock(); }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

    HRESULT Lock() noexcept ACQUIRE() {
        if (m_locked) {
            return S_OK;
        }
        if constexpr (std::is_void_v<decltype(m_lock.Lock())>) {
            m_lock.Lock();  // an object lock (CComObjectRootEx) reports nothing
            m_locked = true;
            return S_OK;
        } else {
            HRESULT hr = m_lock.Lock();
            m_locked = SUCCEEDED(hr);
            return hr;
        }
    }
    void Unlock() noexcept RELEASE() {
        if (m_locked) {
            m_locked = false;
            m_lock.Unlock();
        }
    }
    bool IsLocked() const noexcept { return m_locked; }

  private:
    TLock& m_lock;
    bool m_locked = false;
};

}  // namespace comkit
