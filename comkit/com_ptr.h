// CComPtr<T>: one counted reference to a T, released when the holder goes away.
//
// Ownership: constructing from a raw T* or copying takes a new reference (AddRef); moving and
// Attach take over an existing one; Detach hands it out. put() releases what is held before it
// returns the address to fill, so an out-argument never leaks the old reference.
// Not synchronised: one CComPtr is used by one thread at a time (like any value).
#pragma once

#include <type_traits>
#include <utility>

#include "comkit/iid.h"
#include "platform/win32.h"

namespace comkit {

template <class T>
class CComPtr {
  public:
    CComPtr() noexcept = default;
    CComPtr(std::nullptr_t) noexcept {}
    CComPtr(T* p) noexcept : m_p(p) { AddRefIfSet(); }
    CComPtr(const CComPtr& other) noexcept : m_p(other.m_p) { AddRefIfSet(); }
    CComPtr(CComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    CComPtr(const CComPtr<U>& other) noexcept : m_p(other.Get()) {
        AddRefIfSet();
    }
    ~CComPtr() { Reset(); }

    CComPtr& operator=(T* p) noexcept {
        CComPtr(p).Swap(*this);
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) noexcept {
        CComPtr(other).Swap(*this);
        return *this;
    }
    CComPtr& operator=(CComPtr&& other) noexcept {
        CComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    CComPtr& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // The address to receive a new reference; whatever was held is released first.
    T** put() noexcept {
        Reset();
        return &m_p;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    // Takes over p's reference without AddRef; the old one is released.
    void Attach(T* p) noexcept {
        T* old = std::exchange(m_p, p);
        if (old) {
            old->Release();
        }
    }
    // Hands the reference to the caller; this becomes empty.
    T* Detach() noexcept { return std::exchange(m_p, nullptr); }
    // Releases the reference (if any) and becomes empty. Release() is the same call.
    void Reset() noexcept { Attach(nullptr); }
    void Release() noexcept { Reset(); }
    void Swap(CComPtr& other) noexcept { std::swap(m_p, other.m_p); }

    // A new reference for an out-argument: E_POINTER for a null out, *out null when empty.
    HRESULT CopyTo(T** out) const noexcept {
        if (!out) {
            return E_POINTER;
        }
        *out = m_p;
        if (m_p) {
            m_p->AddRef();
        }
        return S_OK;
    }

    // Asks the held object for another interface. E_POINTER for a null out or when empty
    // (*out is cleared whenever out is given).
    HRESULT QueryInterface(REFIID iid, void** out) const noexcept {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (!m_p) {
            return E_POINTER;
        }
        return m_p->QueryInterface(iid, out);
    }
    template <class Q>
    HRESULT QueryInterface(Q** out) const noexcept {
        return QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(out));
    }

    // Creates an object by class identifier and holds its T interface (the old one is released).
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD clsctx = CLSCTX_ALL) noexcept {
        return ::CoCreateInstance(clsid, outer, clsctx, IidOf<T>(), put_void());
    }

    // Whether both pointers reach the same object: compares their IUnknown identities.
    bool IsEqualObject(IUnknown* other) const noexcept {
        if (!m_p || !other) {
            return !m_p && !other;
        }
        CComPtr<IUnknown> mine;
        CComPtr<IUnknown> theirs;
        m_p->QueryInterface(IID_IUnknown, mine.put_void());
        other->QueryInterface(IID_IUnknown, theirs.put_void());
        return mine && mine.Get() == theirs.Get();
    }

  private:
    void AddRefIfSet() noexcept {
        if (m_p) {
            m_p->AddRef();
        }
    }

    T* m_p = nullptr;
};

// Comparisons are of the pointers held, as with raw pointers (IsEqualObject compares identities).
template <class T, class U>
bool operator==(const CComPtr<T>& a, const CComPtr<U>& b) noexcept {
    return a.Get() == b.Get();
}
template <class T, class U>
bool operator==(const CComPtr<T>& a, U* b) noexcept {
    return a.Get() == b;
}
template <class T>
bool operator==(const CComPtr<T>& a, std::nullptr_t) noexcept {
    return a.Get() == nullptr;
}

// The result of a call that hands out an interface or object through `handedOut`: `hr` when it
// failed, or succeeded and handed one out; `noInterface` when it succeeded without handing out
// anything, the failure code that the caller's own contract gives such a success.
inline HRESULT InterfaceResult(HRESULT hr, const void* handedOut, HRESULT noInterface) noexcept {
    return SUCCEEDED(hr) && !handedOut ? noInterface : hr;
}

}  // namespace comkit
