// Late binding for dual interfaces: the IDispatch part of a dual interface, one behaviour with
// two implementations.
//
// On Windows IDispatchImpl<T> does what the platform's dispatch implementation does for a dual
// interface: the type information of T comes from the registered type library (identifier and
// version given to IDispatchImpl), loaded on first use, kept for every later call (one
// RegisteredTypeInfo per interface) and released when the module ends; GetIDsOfNames and Invoke
// are the type information's own (ITypeInfo::GetIDsOfNames, ITypeInfo::Invoke on the interface
// pointer), so the platform converts the arguments. A library that is not registered gives the
// platform's code (TYPE_E_LIBNOTREGISTERED) from all three, and is looked up again by the next call.
//
// On Linux there are no type libraries. A dual interface is described once, as a
// DispatchInterface: its members with their names, dispatch identifiers and parameters (name and
// direction; the types come from the C++ method, so they cannot disagree with it). IDispatchImpl<T>
// answers GetIDsOfNames and Invoke of T from the description that `DispatchDescriptionOf(const T*)`
// returns (declared beside the interface, found by argument-dependent look-up); an interface
// without one offers no late binding (GetIDsOfNames and Invoke give E_NOTIMPL), and
// GetTypeInfoCount reports 0. A Windows test checks that the descriptions and the registered
// libraries agree in names, dispatch identifiers, parameter types and directions.
//
// What a caller meets on both: names compare without regard to letter case; an unknown name gives
// DISP_E_UNKNOWNNAME, an unknown identifier DISP_E_MEMBERNOTFOUND, a wrong count
// DISP_E_BADPARAMCOUNT, a named argument that names no parameter DISP_E_PARAMNOTFOUND, an argument
// that cannot be converted DISP_E_TYPEMISMATCH with its index in rgvarg in *puArgErr, a riid other
// than IID_NULL DISP_E_UNKNOWNINTERFACE. Arguments may be named. In arguments are converted to the
// parameter's type as the automation conversion does it (the native engine converts numbers, and
// numbers written in decimal between text and number; not dates as text). Out arguments given
// by reference are filled: a reference of the parameter's own type directly, a VARIANT by
// reference (as scripts pass their variables) for a VARIANT parameter only; a typed parameter
// (LONG*, DATE*, BSTR*) refuses it with DISP_E_TYPEMISMATCH, as the platform does. Out arguments
// given by value receive nothing. The result variant, if given, receives the retval when the
// method succeeded. A method's failure is DISP_E_EXCEPTION, its code in the EXCEPINFO's scode.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/win32.h"

namespace comkit {

// [in], [out], [in, out] (VARIANT* only), [out, retval].
enum class ParameterDirection : unsigned char { kIn, kOut, kInOut, kRetval };

struct DispatchParameter {
    const wchar_t* name;
    ParameterDirection direction;
};

// The automation type of a C++ parameter type, as a type library writes it (a pointer parameter
// as its pointee's type with VT_BYREF).
template <class A>
constexpr VARTYPE kAutomationType = VT_ILLEGAL;
template <>
inline constexpr VARTYPE kAutomationType<LONG> = VT_I4;
template <>
inline constexpr VARTYPE kAutomationType<BSTR> = VT_BSTR;
template <>
inline constexpr VARTYPE kAutomationType<VARIANT*> = VT_VARIANT | VT_BYREF;
template <>
inline constexpr VARTYPE kAutomationType<LONG*> = VT_I4 | VT_BYREF;
template <>
inline constexpr VARTYPE kAutomationType<DATE*> = VT_DATE | VT_BYREF;
template <>
inline constexpr VARTYPE kAutomationType<BSTR*> = VT_BSTR | VT_BYREF;

// One argument as the method receives it: `value` holds a by-value argument or the temporary an
// out argument is written to; `target` is what a pointer parameter receives.
struct DispatchArgument {
    VARIANT value;
    void* target;
    bool clearTarget;  // `target` is a caller's variant that an out parameter overwrites

    template <class A>
    A As() const noexcept {
        if constexpr (std::is_pointer_v<A> && !std::is_same_v<A, BSTR>) {
            return static_cast<A>(target);
        } else if constexpr (std::is_same_v<A, BSTR>) {
            return value.bstrVal;
        } else {
            return value.lVal;
        }
    }
};

using DispatchCall = HRESULT (*)(IDispatch* face, const DispatchArgument* arguments);

struct DispatchMember {
    const wchar_t* name;
    DISPID id;
    std::span<const DispatchParameter> parameters;
    std::span<const VARTYPE> types;  // one per parameter, from the method's signature
    DispatchCall call;
};

struct DispatchInterface {
    const wchar_t* name;
    const IID* iid;
    std::span<const DispatchMember> members;

    const DispatchMember* FindById(DISPID id) const noexcept;
    const DispatchMember* FindByName(const wchar_t* name) const noexcept;
};

namespace dispatch_detail {

template <class M>
struct MethodTraits;
template <class I, class... A>
struct MethodTraits<HRESULT (STDMETHODCALLTYPE I::*)(A...)> {
    using Interface = I;
    static constexpr VARTYPE kTypes[sizeof...(A) ? sizeof...(A) : 1] = {kAutomationType<A>...};
    static constexpr std::size_t kArity = sizeof...(A);
    using Arguments = std::tuple<A...>;
};

template <auto method, std::size_t... index>
HRESULT CallWith(IDispatch* face, const DispatchArgument* arguments, std::index_sequence<index...>) {
    using Traits = MethodTraits<decltype(method)>;
    auto* target = static_cast<typename Traits::Interface*>(face);
    return (target->*method)(
        arguments[index].template As<std::tuple_element_t<index, typename Traits::Arguments>>()...);
}

template <auto method>
HRESULT Call(IDispatch* face, const DispatchArgument* arguments) {
    return CallWith<method>(face, arguments,
                            std::make_index_sequence<MethodTraits<decltype(method)>::kArity>());
}

}  // namespace dispatch_detail

// The description of `method` (a member of a dual interface) named `name` with identifier `id`;
// `parameters` must name every parameter of the method, in order.
template <auto method, std::size_t count>
constexpr DispatchMember DescribeMember(const wchar_t* name, DISPID id,
                                        const DispatchParameter (&parameters)[count]) {
    using Traits = dispatch_detail::MethodTraits<decltype(method)>;
    static_assert(Traits::kArity == count, "every parameter of the method is described");
    return DispatchMember{name, id, std::span<const DispatchParameter>(parameters, count),
                          std::span<const VARTYPE>(Traits::kTypes, count), &dispatch_detail::Call<method>};
}

#ifndef _WIN32
// GetIDsOfNames over a description: the member's identifier, then the positions of the named
// parameters.
HRESULT GetIdsOfNames(const DispatchInterface& description, REFIID riid, LPOLESTR* names, UINT count,
                      DISPID* ids) noexcept;
// Invoke over a description, on `face` (an interface the description's members belong to).
HRESULT InvokeMember(const DispatchInterface& description, IDispatch* face, DISPID id, REFIID riid,
                     WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                     UINT* argumentError) noexcept;

template <class T>
concept DescribedForDispatch = requires(const T* face) {
    { DispatchDescriptionOf(face) } -> std::same_as<const DispatchInterface&>;
};
#else
// The registered type information of interface `iid` in library `libid` version major.minor, as
// the caller's locale, the neutral one or English (United States) finds it.
HRESULT LoadRegisteredTypeInfo(const GUID& libid, WORD major, WORD minor, LCID lcid, const IID& iid,
                               ITypeInfo** info) noexcept;

// The registered type information of one dual interface, loaded on first use and kept.
//
// Lifetime and threads: constant-initialised and trivially destroyed, so it can be a static of any
// binary. Its calls are safe from any thread: the first calls load the library without a lock
// (LoadRegTypeLib may load files), the first to finish publishes its load and the others release
// theirs. A failed load is not kept: the next call tries again. What was published stays until
// Release(), or ReleaseRegisteredTypeInfo() for every instance that loaded (the module's Term()
// does that); either must not run while another thread uses the instance.
class RegisteredTypeInfo {
  public:
    constexpr RegisteredTypeInfo(const GUID* libid, WORD major, WORD minor, const IID* iid) noexcept
        : m_libid(libid), m_iid(iid), m_major(major), m_minor(minor) {}
    RegisteredTypeInfo(const RegisteredTypeInfo&) = delete;
    RegisteredTypeInfo& operator=(const RegisteredTypeInfo&) = delete;

    // The dispatch face's type information (a new reference), as IDispatch::GetTypeInfo hands it out.
    HRESULT GetTypeInfo(ITypeInfo** info) noexcept;
    // ITypeInfo::GetIDsOfNames of the interface; every id is DISPID_UNKNOWN after a failed load.
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) noexcept;
    // ITypeInfo::Invoke of the interface on `face` (a pointer to that interface).
    HRESULT Invoke(void* face, DISPID id, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) noexcept;
    // Gives back what was loaded; the next call loads again.
    void Release() noexcept;

  private:
    struct Loaded;
    HRESULT Get(const Loaded** loaded) noexcept;
    friend void ReleaseRegisteredTypeInfo() noexcept;

    const GUID* m_libid;
    const IID* m_iid;
    WORD m_major;
    WORD m_minor;
    std::atomic<Loaded*> m_loaded{nullptr};
    // The next instance that loaded (guarded by the list's own lock in dispatch.cpp).
    RegisteredTypeInfo* m_nextLoaded = nullptr;
    bool m_listed = false;
};

// Releases what every RegisteredTypeInfo of this binary has loaded: the module's end.
void ReleaseRegisteredTypeInfo() noexcept;
#endif

// The IDispatch part of a dual interface T (T derives from IDispatch).
template <class T, const IID* piid, const GUID* plibid, WORD major = 1, WORD minor = 0>
class IDispatchImpl : public T {
  public:
    static const IID& DispatchInterfaceId() noexcept { return *piid; }
    static const GUID& TypeLibraryId() noexcept { return *plibid; }
    static constexpr WORD kTypeLibraryMajor = major;
    static constexpr WORD kTypeLibraryMinor = minor;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo) {
            return E_POINTER;
        }
#ifdef _WIN32
        *pctinfo = 1;
#else
        *pctinfo = 0;
#endif
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID /*lcid*/, ITypeInfo** ppTInfo) override {
        if (!ppTInfo) {
            return E_POINTER;
        }
        *ppTInfo = nullptr;
#ifdef _WIN32
        if (iTInfo != 0) {
            return DISP_E_BADINDEX;
        }
        return s_typeInfo.GetTypeInfo(ppTInfo);
#else
        (void)iTInfo;
        return DISP_E_BADINDEX;
#endif
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID /*lcid*/,
                                            DISPID* rgDispId) override {
#ifdef _WIN32
        if (!IsEqualIID(riid, IID_NULL)) {
            return DISP_E_UNKNOWNINTERFACE;
        }
        return s_typeInfo.GetIDsOfNames(rgszNames, cNames, rgDispId);
#else
        if constexpr (DescribedForDispatch<T>) {
            return GetIdsOfNames(DispatchDescriptionOf(static_cast<const T*>(this)), riid, rgszNames, cNames,
                                 rgDispId);
        } else {
            (void)riid;
            (void)rgszNames;
            if (rgDispId) {
                for (UINT i = 0; i < cNames; ++i) {
                    rgDispId[i] = DISPID_UNKNOWN;
                }
            }
            return E_NOTIMPL;
        }
#endif
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID /*lcid*/, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                     UINT* puArgErr) override {
#ifdef _WIN32
        if (!IsEqualIID(riid, IID_NULL)) {
            return DISP_E_UNKNOWNINTERFACE;
        }
        return s_typeInfo.Invoke(static_cast<T*>(this), dispIdMember, wFlags, pDispParams, pVarResult,
                                 pExcepInfo, puArgErr);
#else
        if constexpr (DescribedForDispatch<T>) {
            IDispatch* face = static_cast<T*>(this);
            return InvokeMember(DispatchDescriptionOf(static_cast<const T*>(this)), face, dispIdMember, riid,
                                wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
        } else {
            (void)dispIdMember;
            (void)riid;
            (void)wFlags;
            (void)pDispParams;
            (void)pVarResult;
            (void)pExcepInfo;
            (void)puArgErr;
            return E_NOTIMPL;
        }
#endif
    }

#ifdef _WIN32
  private:
    // One per interface and library of this binary.
    static constinit inline RegisteredTypeInfo s_typeInfo{plibid, major, minor, piid};
#endif
};

}  // namespace comkit
