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
#pragma once

#include <type_traits>

#include "platform/win32.h"

namespace comkit {

class CComAutoCriticalSection {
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

    HRESULT Lock() noexcept {
        EnterCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Unlock() noexcept {
        LeaveCriticalSection(&m_sec);
        return S_OK;
    }
    // Takes the lock if no other thread holds it.
    bool TryLock() noexcept { return TryEnterCriticalSection(&m_sec) != FALSE; }

  private:
    CRITICAL_SECTION m_sec;
};

class CComCriticalSection {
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
    HRESULT Lock() noexcept {
        EnterCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Unlock() noexcept {
        LeaveCriticalSection(&m_sec);
        return S_OK;
    }
    // Takes the lock if no other thread holds it.
    bool TryLock() noexcept { return TryEnterCriticalSection(&m_sec) != FALSE; }

  private:
    CRITICAL_SECTION m_sec{};
    bool m_initialized = false;
};

template <class TLock>
class CComCritSecLock {
  public:
    explicit CComCritSecLock(TLock& lock, bool initialLock = true) noexcept : m_lock(lock) {
        if (initialLock) {
            Lock();
        }
    }
    ~CComCritSecLock() { Unlock(); }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

    HRESULT Lock() noexcept {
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
    void Unlock() noexcept {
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
