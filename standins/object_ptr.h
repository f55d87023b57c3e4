// Owning references to the stand-ins' own COM objects, and how they are made.
//
// A stand-in class T derives from several interfaces, so its AddRef is only unambiguous on the
// kit's CComObject wrapper that completes it; ObjectPtr<T> holds that most-derived object, and
// CreateObject makes one.
//
// A stand-in whose answers to interface requests go beyond its fixed interface map (the generic
// proxy hands out its server's interfaces; several stand-ins can be told to refuse an interface)
// declares `HRESULT QueryBeforeMap(REFIID, void**)`: it runs before the map on every request and
// returns S_FALSE to leave the request to the map. Such a class is wrapped as
// CComObject<QueryHook<T>>, which its header states before the class is defined:
//   class FakeThing;
//   template <> struct ObjectTypeOf<FakeThing> : HookedObjectType<FakeThing> {};
#pragma once

#include "comkit/com_ptr.h"
#include "comkit/object.h"

namespace ttmx::standins {

// Puts T::QueryBeforeMap in front of T's interface map.
template <class T>
class QueryHook : public T {
  public:
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv) noexcept {
        HRESULT hr = T::QueryBeforeMap(iid, ppv);
        return hr != S_FALSE ? hr : T::_InternalQueryInterface(iid, ppv);
    }
};

template <class T>
struct ObjectTypeOf {
    using type = comkit::CComObject<T>;
};
template <class T>
struct HookedObjectType {
    using type = comkit::CComObject<QueryHook<T>>;
};

// The complete object of stand-in class T.
template <class T>
using ObjectOf = typename ObjectTypeOf<T>::type;

template <class T>
using ObjectPtr = comkit::CComPtr<ObjectOf<T>>;

// A new object with one reference held by *out (whatever *out held is released first); Object is
// the complete object type, ObjectOf<T> of a stand-in class T.
template <class Object>
HRESULT CreateObject(comkit::CComPtr<Object>* out) {
    out->Release();
    Object* object = nullptr;
    HRESULT hr = Object::CreateInstance(&object);
    if (FAILED(hr)) {
        return hr;
    }
    *out = comkit::CComPtr<Object>(object);
    return S_OK;
}

}  // namespace ttmx::standins
