// The wrappers that turn a class T (derived from CComObjectRootEx, with an interface map) into a
// live COM object, and the creators that build them.
//
//  - CComObject<T>: the plain object. AddRef/Release/QueryInterface over T's root and map. A live
//    one holds one module lock: taken when it is built, given back once its destruction has
//    finished (after T's destructor).
//  - CComObjectCached<T>: for a class object cached by the module. No module lock of its own
//    making at construction; instead the lock follows the count: +1 when the count goes from 1
//    to 2 (someone besides the cache holds it), -1 when it falls back to 1.
//  - CComContainedObject<T>: T inside an aggregate: AddRef/Release/QueryInterface go to the
//    outer (controlling) unknown.
//  - CComAggObject<T>: the aggregate: its own non-delegating IUnknown with its own count, which
//    the outer object keeps; it contains a CComContainedObject<T>. Holds one module lock while
//    alive, like CComObject.
//
// Creation (CreateInstance of the wrappers and of CComCreator):
//  1. allocate (E_OUTOFMEMORY when that fails);
//  2. construct; the count is 0;
//  3. InitialConstruct() sets up the object lock (its failure is the result);
//  4. FinalConstruct(), with no reference held (its failure is the result);
//  5. the creators then ask the new object for riid (E_NOINTERFACE when it is not offered).
// Any failure destroys the object at once and hands out nothing. FinalConstruct returning a
// success code other than S_OK is treated as a failure too: the object is destroyed and the
// creation returns E_UNEXPECTED. An exception from a constructor or FinalConstruct becomes
// E_OUTOFMEMORY (std::bad_alloc) or E_FAIL.
//
// Destruction, when a Release brings the count to 0: the count is set to -(0x7FFFFFFF / 2)
// (0xC0000001), so that references taken and dropped during the destruction cannot reach 0
// again; then FinalRelease(); then T's destructor; then the module lock is given back.
#pragma once

#include <new>

#include "comkit/iid.h"
#include "comkit/module.h"
#include "comkit/object_root.h"
#include "platform/win32.h"

namespace comkit {

// The count an object is given while it is being destroyed.
inline constexpr LONG kDestructionRefCount = -(0x7FFFFFFF / 2);

namespace detail {

// Holds one module lock from AcquireModuleLock() on. A wrapper lists it as its first base, so
// the lock is given back only after every other part of the object has been destroyed.
class ModuleLockHolder {
  protected:
    ModuleLockHolder() noexcept = default;
    ~ModuleLockHolder() {
        if (m_held) {
            GetModule().Unlock();
        }
    }
    void AcquireModuleLock() noexcept {
        GetModule().Lock();
        m_held = true;
    }

  private:
    bool m_held = false;
};

// Allocates a wrapper; E_OUTOFMEMORY when memory (or its constructor) runs out.
template <class Wrapper>
HRESULT NewWrapper(IUnknown* outer, Wrapper** out) noexcept {
    *out = nullptr;
    try {
        *out = new (std::nothrow) Wrapper(outer);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Steps 3 and 4 of a creation; destroys the object unless both gave S_OK.
template <class Wrapper>
HRESULT ConstructWrapper(Wrapper* object) noexcept {
    HRESULT hr = object->InitialConstruct();
    if (SUCCEEDED(hr)) {
        try {
            hr = object->FinalConstruct();
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
            hr = E_FAIL;
        }
    }
    if (hr != S_OK) {
        delete object;
        return SUCCEEDED(hr) ? E_UNEXPECTED : hr;
    }
    return S_OK;
}

// A whole creation without an outer object: allocate, construct, FinalConstruct. *pp receives
// the object with count 0, or null on failure. E_POINTER for a null pp.
template <class Wrapper>
HRESULT CreateUnaggregated(Wrapper** pp) noexcept {
    if (!pp) {
        return E_POINTER;
    }
    *pp = nullptr;
    Wrapper* object = nullptr;
    HRESULT hr = NewWrapper(nullptr, &object);
    if (SUCCEEDED(hr)) {
        hr = ConstructWrapper(object);
    }
    if (SUCCEEDED(hr)) {
        *pp = object;
    }
    return hr;
}

}  // namespace detail

template <class Base>
class CComObject final : private detail::ModuleLockHolder, public Base {
  public:
    static constexpr bool kAggregated = false;

    explicit CComObject(IUnknown* /*outer, unused*/ = nullptr) { AcquireModuleLock(); }
    ~CComObject() {
        this->m_dwRef = kDestructionRefCount;
        this->FinalRelease();
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(this->InternalAddRef()); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG count = this->InternalRelease();
        if (count == 0) {
            delete this;
        }
        return static_cast<ULONG>(count);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        return this->_InternalQueryInterface(iid, ppv);
    }
    template <class Q>
    HRESULT QueryInterface(Q** pp) {
        return QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(pp));
    }

    // A new object with count 0 (no reference yet: the caller takes the first), FinalConstruct
    // already run. E_POINTER for a null pp.
    static HRESULT CreateInstance(CComObject** pp) noexcept { return detail::CreateUnaggregated(pp); }
};

template <class Base>
class CComObjectCached final : public Base {
  public:
    static constexpr bool kAggregated = false;

    // Not noexcept: an exception of Base's constructor reaches the creation, which reports it.
    explicit CComObjectCached(IUnknown* /*outer, unused*/ = nullptr) {}
    ~CComObjectCached() {
        this->m_dwRef = kDestructionRefCount;
        this->FinalRelease();
    }

    ULONG STDMETHODCALLTYPE AddRef() override {
        LONG count = this->InternalAddRef();
        if (count == 2) {
            GetModule().Lock();
        }
        return static_cast<ULONG>(count);
    }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG count = this->InternalRelease();
        if (count == 0) {
            delete this;
        } else if (count == 1) {
            GetModule().Unlock();
        }
        return static_cast<ULONG>(count);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        return this->_InternalQueryInterface(iid, ppv);
    }

    static HRESULT CreateInstance(CComObjectCached** pp) noexcept { return detail::CreateUnaggregated(pp); }
};

template <class Base>
class CComContainedObject final : public Base {
  public:
    // Not noexcept: an exception of Base's constructor reaches the creation, which reports it.
    explicit CComContainedObject(IUnknown* outer) { this->m_pOuterUnknown = outer; }

    ULONG STDMETHODCALLTYPE AddRef() override { return this->OuterAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return this->OuterRelease(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        return this->OuterQueryInterface(iid, ppv);
    }
    IUnknown* GetControllingUnknown() const noexcept { return this->m_pOuterUnknown; }
};

template <class Contained>
class CComAggObject final : private detail::ModuleLockHolder, public IUnknown {
  public:
    static constexpr bool kAggregated = true;

    explicit CComAggObject(IUnknown* outer) : m_contained(outer) { AcquireModuleLock(); }
    ~CComAggObject() {
        m_dwRef = kDestructionRefCount;
        m_contained.FinalRelease();
    }
    CComAggObject(const CComAggObject&) = delete;
    CComAggObject& operator=(const CComAggObject&) = delete;

    HRESULT InitialConstruct() noexcept { return m_contained.InitialConstruct(); }
    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }

    // The non-delegating IUnknown: the aggregate's own count and identity.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_dwRef); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG count = --m_dwRef;
        if (count == 0) {
            delete this;
        }
        return static_cast<ULONG>(count);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(iid, ppv);
    }

    // A new aggregate inside `outer` with count 0, FinalConstruct already run. E_POINTER for a
    // null pp, E_INVALIDARG for a null outer.
    static HRESULT CreateInstance(IUnknown* outer, CComAggObject** pp) noexcept {
        if (!pp) {
            return E_POINTER;
        }
        *pp = nullptr;
        if (!outer) {
            return E_INVALIDARG;
        }
        CComAggObject* object = nullptr;
        HRESULT hr = detail::NewWrapper(outer, &object);
        if (SUCCEEDED(hr)) {
            hr = detail::ConstructWrapper(object);
        }
        if (SUCCEEDED(hr)) {
            *pp = object;
        }
        return hr;
    }

    std::atomic<LONG> m_dwRef{0};
    CComContainedObject<Contained> m_contained;
};

// Creates a Wrapper (CComObject<T>, CComObjectCached<T> or CComAggObject<T>) and asks it for
// riid. Aggregated wrappers need an outer object and riid IUnknown (CLASS_E_NOAGGREGATION
// otherwise); plain ones refuse an outer object with CLASS_E_NOAGGREGATION.
template <class Wrapper>
class CComCreator {
  public:
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if constexpr (Wrapper::kAggregated) {
            if (!outer) {
                return E_INVALIDARG;
            }
            if (!IsEqualIID(riid, IID_IUnknown)) {
                return CLASS_E_NOAGGREGATION;
            }
        } else if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        Wrapper* object = nullptr;
        HRESULT hr = detail::NewWrapper(outer, &object);
        if (FAILED(hr)) {
            return hr;
        }
        hr = detail::ConstructWrapper(object);
        if (FAILED(hr)) {
            return hr;
        }
        hr = object->QueryInterface(riid, ppv);
        if (hr != S_OK) {
            delete object;  // count still 0: nothing was handed out
            *ppv = nullptr;
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
        return S_OK;
    }
};

// Plain creation without an outer object, aggregated creation with one.
template <class Plain, class Aggregated>
class CComCreator2 {
  public:
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept {
        return outer ? Aggregated::CreateInstance(outer, riid, ppv)
                     : Plain::CreateInstance(nullptr, riid, ppv);
    }
};

// Always fails with hr.
template <HRESULT hr>
class CComFailCreator {
  public:
    static HRESULT CreateInstance(IUnknown*, REFIID, void** ppv) noexcept {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        return hr;
    }
};

class CComClassFactory;
template <class Factory>
class CComClassFactoryCreator;

// Base of a creatable class: its class identifier, its creator (plain or aggregated unless the
// class says otherwise with DECLARE_NOT_AGGREGATABLE / DECLARE_ONLY_AGGREGATABLE) and its class
// object (a cached CComClassFactory).
template <class T, const CLSID* pclsid>
class CComCoClass {
  public:
    using _CreatorClass = CComCreator2<CComCreator<CComObject<T>>, CComCreator<CComAggObject<T>>>;
    using _ClassFactoryCreatorClass = CComClassFactoryCreator<CComClassFactory>;

    static const CLSID& GetObjectCLSID() noexcept { return *pclsid; }

    // A new object of the class, through the class's creator.
    template <class Q>
    static HRESULT CreateInstance(IUnknown* outer, Q** pp) noexcept {
        return T::_CreatorClass::CreateInstance(outer, IidOf<Q>(), reinterpret_cast<void**>(pp));
    }
    template <class Q>
    static HRESULT CreateInstance(Q** pp) noexcept {
        return CreateInstance(nullptr, pp);
    }
};

}  // namespace comkit

// Inside a class derived from CComCoClass: which creations the class allows.
#define DECLARE_AGGREGATABLE(Class)                                                                  \
    using _CreatorClass = ::comkit::CComCreator2<::comkit::CComCreator<::comkit::CComObject<Class>>, \
                                                 ::comkit::CComCreator<::comkit::CComAggObject<Class>>>;
#define DECLARE_NOT_AGGREGATABLE(Class)                                                              \
    using _CreatorClass = ::comkit::CComCreator2<::comkit::CComCreator<::comkit::CComObject<Class>>, \
                                                 ::comkit::CComFailCreator<CLASS_E_NOAGGREGATION>>;
#define DECLARE_ONLY_AGGREGATABLE(Class)                                            \
    using _CreatorClass = ::comkit::CComCreator2<::comkit::CComFailCreator<E_FAIL>, \
                                                 ::comkit::CComCreator<::comkit::CComAggObject<Class>>>;
// A class without registry entries.
#define DECLARE_NO_REGISTRY()                    \
    static HRESULT UpdateRegistry(BOOL) {        \
        return S_OK;                             \
    }

#include "comkit/class_factory.h"
