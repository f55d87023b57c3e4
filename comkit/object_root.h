// The root of every COM object of the kit: its reference count, its object lock, its interface
// map, and the hooks the wrappers (comkit/object.h) call around construction and destruction.
//
// A class T derives from CComObjectRootEx<ThreadModel> and from the interfaces it implements,
// and lists them in its interface map:
//
//   class CThing : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>, public IThing {
//   public:
//       BEGIN_COM_MAP(CThing)
//       COM_INTERFACE_ENTRY(IThing)
//       END_COM_MAP()
//   };
//
// T stays abstract (IUnknown's methods are left to the wrapper: CComObject<T> counts on the root,
// CComContainedObject<T> delegates to an outer object).
//
// Interface map rules: the first entry answers IUnknown and is the object's identity; an IID
// not in the map gives E_NOINTERFACE with *ppv null; a null ppv gives E_POINTER. Every
// interface handed out is AddRef'd through itself, so a contained object's references go to its
// outer object. COM_INTERFACE_ENTRY2(I, Via) answers I with the vtable of base Via (for an I
// such as IDispatch that T inherits on several paths); COM_INTERFACE_ENTRY_IID(iid, I) answers
// an IID that has no COMKIT_DECLARE_INTERFACE.
//
// Threads: the count changes atomically; Lock()/Unlock() is a recursive object lock, usable
// once the wrapper has called InitialConstruct() (that is, from FinalConstruct on).
#pragma once

#include <atomic>
#include <type_traits>

#include "comkit/critical_section.h"
#include "comkit/iid.h"
#include "platform/win32.h"

namespace comkit {

// One row of an interface map: an IID and how to reach that interface from the map's class.
// A row with a null iid ends the map.
struct InterfaceMapEntry {
    const IID* iid;
    // Returns the interface pointer for the object at pThis and, in *unknown, the same pointer
    // seen as IUnknown (to AddRef it).
    void* (*cast)(void* pThis, IUnknown** unknown);
};

namespace detail {
template <class Class, class I, class Via>
void* CastToInterface(void* pThis, IUnknown** unknown) {
    I* face = static_cast<I*>(static_cast<Via*>(static_cast<Class*>(pThis)));
    *unknown = face;
    return face;
}
}  // namespace detail

// Reference counts changed atomically; the object lock is a recursive critical section.
struct CComMultiThreadModel {
    static LONG Increment(std::atomic<LONG>* value) noexcept { return ++*value; }
    static LONG Decrement(std::atomic<LONG>* value) noexcept { return --*value; }
    using AutoCriticalSection = CComAutoCriticalSection;
    using CriticalSection = CComCriticalSection;
};

template <class ThreadModel>
class CComObjectRootEx {
  public:
    using _ThreadModel = ThreadModel;

    CComObjectRootEx() noexcept = default;
    CComObjectRootEx(const CComObjectRootEx&) = delete;
    CComObjectRootEx& operator=(const CComObjectRootEx&) = delete;

    LONG InternalAddRef() noexcept { return ThreadModel::Increment(&m_dwRef); }
    LONG InternalRelease() noexcept { return ThreadModel::Decrement(&m_dwRef); }

    // Sets up the object lock. Called by the wrappers before FinalConstruct; a failure destroys
    // the object and is the creation's result.
    HRESULT InitialConstruct() noexcept { return m_critsec.Init(); }
    // Hooks a class may hide with its own: FinalConstruct runs once the object is built (count
    // 0, no reference held), and its result decides the creation; FinalRelease runs first thing
    // in the destruction, with the count parked at a large negative value.
    HRESULT FinalConstruct() noexcept { return S_OK; }
    void FinalRelease() noexcept {}

    void Lock() noexcept { m_critsec.Lock(); }
    void Unlock() noexcept { m_critsec.Unlock(); }

    // The interface-map lookup behind every QueryInterface of the kit (rules above).
    static HRESULT InternalQueryInterface(void* pThis, const InterfaceMapEntry* entries, REFIID iid,
                                          void** ppv) noexcept {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (!pThis || !entries || !entries->iid) {
            return E_NOINTERFACE;
        }
        IUnknown* unknown = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            entries->cast(pThis, &unknown);
            unknown->AddRef();
            *ppv = unknown;
            return S_OK;
        }
        for (const InterfaceMapEntry* entry = entries; entry->iid; ++entry) {
            if (IsEqualIID(iid, *entry->iid)) {
                void* face = entry->cast(pThis, &unknown);
                unknown->AddRef();
                *ppv = face;
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }

    // The controlling unknown of an aggregated (contained) object; null otherwise.
    IUnknown* m_pOuterUnknown = nullptr;
    HRESULT OuterQueryInterface(REFIID iid, void** ppv) noexcept {
        return m_pOuterUnknown->QueryInterface(iid, ppv);
    }
    ULONG OuterAddRef() noexcept { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() noexcept { return m_pOuterUnknown->Release(); }

    // The reference count: 0 at construction.
    std::atomic<LONG> m_dwRef{0};

  private:
    typename ThreadModel::CriticalSection m_critsec;
};

}  // namespace comkit

#define BEGIN_COM_MAP(Class)                                                \
  public:                                                                   \
    using _ComMapClass = Class;                                             \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv) noexcept {      \
        return this->InternalQueryInterface(this, _GetEntries(), iid, ppv); \
    }                                                                       \
    /* The identity (first entry), without a new reference. */              \
    IUnknown* GetUnknown() noexcept {                                       \
        IUnknown* unknown = nullptr;                                        \
        _GetEntries()->cast(this, &unknown);                                \
        return unknown;                                                     \
    }                                                                       \
    static const ::comkit::InterfaceMapEntry* _GetEntries() noexcept {      \
        static const ::comkit::InterfaceMapEntry entries[] = {
#define COM_INTERFACE_ENTRY(I) \
    {&::comkit::IidOf<I>(), &::comkit::detail::CastToInterface<_ComMapClass, I, I>},
#define COM_INTERFACE_ENTRY_IID(iid, I) {&(iid), &::comkit::detail::CastToInterface<_ComMapClass, I, I>},
#define COM_INTERFACE_ENTRY2(I, Via) \
    {&::comkit::IidOf<I>(), &::comkit::detail::CastToInterface<_ComMapClass, I, Via>},
#define END_COM_MAP()    \
    { nullptr, nullptr } \
    }                    \
    ;                    \
    return entries;      \
    }
