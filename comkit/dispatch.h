// Late binding for dual interfaces.
//
// A dual interface is described once, as a DispatchInterface: its members with their names,
// dispatch identifiers and parameters (name and direction; the types come from the C++ method,
// so they cannot disagree with it). IDispatchImpl<T> answers GetIDsOfNames and Invoke of T from
// the description that `DispatchDescriptionOf(const T*)` returns (declared beside the interface,
// found by argument-dependent look-up); an interface without one offers no late binding
// (GetIDsOfNames and Invoke give E_NOTIMPL).
//
// Both builds dispatch over the description, so a late-bound caller meets the same behaviour on
// both. On Windows GetTypeInfo hands out the type information of the registered type library
// (identifier and version given to IDispatchImpl); a Windows test checks that it and the
// description agree in names, dispatch identifiers, parameter types and directions. On Linux
// there are no type libraries: GetTypeInfoCount reports 0.
//
// What a caller meets: names compare without regard to ASCII letter case; an unknown name gives
// DISP_E_UNKNOWNNAME, an unknown identifier DISP_E_MEMBERNOTFOUND, named arguments
// DISP_E_NONAMEDARGS, a wrong count DISP_E_BADPARAMCOUNT, an argument that cannot be converted
// DISP_E_TYPEMISMATCH with its index in rgvarg in *puArgErr. In arguments are converted to the
// parameter's type (by value or by reference). Out arguments given by reference are filled: a
// reference of the parameter's own type directly, a VARIANT by reference (as scripts pass them)
// with the value the method wrote to a VARIANT parameter, or, for a typed parameter, once the
// method has succeeded. Out arguments given by value receive nothing; an in-out VARIANT given by
// value reaches the method as a copy. The result variant, if given, must be initialised: it is
// cleared, then receives the retval when the method succeeded. The method's own failure code is
// Invoke's result.
#pragma once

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

// GetIDsOfNames over a description: the member's identifier, then the positions of the named
// parameters.
HRESULT GetIdsOfNames(const DispatchInterface& description, REFIID riid, LPOLESTR* names, UINT count,
                      DISPID* ids) noexcept;
// Invoke over a description, on `face` (an interface the description's members belong to).
HRESULT InvokeMember(const DispatchInterface& description, IDispatch* face, DISPID id, REFIID riid,
                     WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                     UINT* argumentError) noexcept;
#ifdef _WIN32
// The registered type information of interface `iid` in library `libid` version major.minor.
HRESULT LoadRegisteredTypeInfo(const GUID& libid, WORD major, WORD minor, LCID lcid, const IID& iid,
                               ITypeInfo** info) noexcept;
#endif

template <class T>
concept DescribedForDispatch = requires(const T* face) {
    { DispatchDescriptionOf(face) } -> std::same_as<const DispatchInterface&>;
};

// The IDispatch part of a dual interface T (T derives from IDispatch), over T's description.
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
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
        if (!ppTInfo) {
            return E_POINTER;
        }
        *ppTInfo = nullptr;
#ifdef _WIN32
        if (iTInfo != 0) {
            return DISP_E_BADINDEX;
        }
        return LoadRegisteredTypeInfo(*plibid, major, minor, lcid, *piid, ppTInfo);
#else
        (void)iTInfo;
        (void)lcid;
        return DISP_E_BADINDEX;
#endif
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID /*lcid*/,
                                            DISPID* rgDispId) override {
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
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID /*lcid*/, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                     UINT* puArgErr) override {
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
    }
};

}  // namespace comkit
