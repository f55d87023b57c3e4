#include "comkit/dispatch.h"

#include <cmath>
#include <cwchar>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "comkit/com_ptr.h"
#include "comkit/mutex.h"
#include "comkit/variant.h"
#include "platform/ascii_case.h"

namespace comkit {

const DispatchMember* DispatchInterface::FindById(DISPID id) const noexcept {
    for (const DispatchMember& member : members) {
        if (member.id == id) {
            return &member;
        }
    }
    return nullptr;
}

const DispatchMember* DispatchInterface::FindByName(const wchar_t* wanted) const noexcept {
    if (!wanted) {
        return nullptr;
    }
    for (const DispatchMember& member : members) {
        if (ttmx::EqualsIgnoringAsciiCase(member.name, wanted)) {
            return &member;
        }
    }
    return nullptr;
}

#ifndef _WIN32
namespace {

constexpr WORD kCallFlags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// The variant an argument stands for: a VARIANT passed by reference stands for the one it
// refers to.
const VARIANT& Referenced(const VARIANT& argument) noexcept {
    return argument.vt == (VT_VARIANT | VT_BYREF) && argument.pvarVal ? *argument.pvarVal : argument;
}

HRESULT FromWhole(double whole, LONG* out) noexcept {
    if (!(whole >= std::numeric_limits<LONG>::min() && whole <= std::numeric_limits<LONG>::max())) {
        return DISP_E_OVERFLOW;
    }
    *out = static_cast<LONG>(whole);
    return S_OK;
}

// A number written in decimal (sign, digits, a fraction after '.', an exponent; blanks around
// it), as a LONG: the fraction rounded to even. Separators of thousands and other locales' forms
// are not read.
HRESULT TextToLong(BSTR text, LONG* out) noexcept {
    std::wstring_view number(text ? text : L"", SysStringLen(text));
    while (!number.empty() && number.front() == L' ') {
        number.remove_prefix(1);
    }
    while (!number.empty() && number.back() == L' ') {
        number.remove_suffix(1);
    }
    auto isDigit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    std::size_t at = 0;
    auto skipDigits = [&] {
        const std::size_t start = at;
        while (at < number.size() && isDigit(number[at])) {
            ++at;
        }
        return at - start;
    };
    if (at < number.size() && (number[at] == L'-' || number[at] == L'+')) {
        ++at;
    }
    std::size_t digits = skipDigits();
    if (at < number.size() && number[at] == L'.') {
        ++at;
        digits += skipDigits();
    }
    if (digits == 0) {
        return DISP_E_TYPEMISMATCH;
    }
    if (at < number.size() && (number[at] == L'e' || number[at] == L'E')) {
        ++at;
        if (at < number.size() && (number[at] == L'-' || number[at] == L'+')) {
            ++at;
        }
        if (skipDigits() == 0) {
            return DISP_E_TYPEMISMATCH;
        }
    }
    if (at != number.size()) {
        return DISP_E_TYPEMISMATCH;
    }
    const std::wstring checked(number);  // only the characters read above: wcstod reads it whole
    return FromWhole(std::nearbyint(std::wcstod(checked.c_str(), nullptr)), out);
}

// A number as a LONG, as the automation conversion makes it: fractions rounded to even, true as
// -1, empty as 0, a date as its day, text when it is a number written in decimal.
HRESULT ToLong(const VARIANT& argument, LONG* out) noexcept {
    const VARIANT& v = Referenced(argument);
    const bool byReference = (v.vt & VT_BYREF) != 0;
    if (byReference && !v.byref) {
        return DISP_E_TYPEMISMATCH;
    }
    switch (v.vt & ~VT_BYREF) {
        case VT_EMPTY:
            *out = 0;
            return byReference ? DISP_E_TYPEMISMATCH : S_OK;
        case VT_I1:
            *out = byReference ? *v.pcVal : v.cVal;
            return S_OK;
        case VT_UI1:
            *out = byReference ? *v.pbVal : v.bVal;
            return S_OK;
        case VT_I2:
            *out = byReference ? *v.piVal : v.iVal;
            return S_OK;
        case VT_UI2:
            *out = byReference ? *v.puiVal : v.uiVal;
            return S_OK;
        case VT_BOOL:
            *out = (byReference ? *v.pboolVal : v.boolVal) ? -1 : 0;
            return S_OK;
        case VT_I4:
        case VT_INT:
            *out = byReference ? *v.plVal : v.lVal;
            return S_OK;
        case VT_UI4:
        case VT_UINT:
            return FromWhole(byReference ? *v.pulVal : v.ulVal, out);
        case VT_I8:
            return FromWhole(static_cast<double>(byReference ? *v.pllVal : v.llVal), out);
        case VT_R4:
            return FromWhole(std::nearbyint(byReference ? *v.pfltVal : v.fltVal), out);
        case VT_R8:
            return FromWhole(std::nearbyint(byReference ? *v.pdblVal : v.dblVal), out);
        case VT_DATE:
            return FromWhole(std::nearbyint(byReference ? *v.pdate : v.date), out);
        case VT_BSTR:
            return TextToLong(byReference ? *v.pbstrVal : v.bstrVal, out);
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// A number in the automation conversion's words: whole numbers in decimal digits (true -1, false
// 0), others with up to 15 (VT_R8) or 7 (VT_R4) significant digits and "E+nn" for large and small
// ones. Dates are not written here: their form belongs to a locale.
HRESULT NumberToText(const VARIANT& v, std::wstring* text) noexcept {
    const bool byReference = (v.vt & VT_BYREF) != 0;
    if (byReference && !v.byref) {
        return DISP_E_TYPEMISMATCH;
    }
    wchar_t buffer[40];
    switch (v.vt & ~VT_BYREF) {
        case VT_UI4:
        case VT_UINT:
            *text = std::to_wstring(byReference ? *v.pulVal : v.ulVal);
            return S_OK;
        case VT_I8:
            *text = std::to_wstring(byReference ? *v.pllVal : v.llVal);
            return S_OK;
        case VT_R4:
            std::swprintf(buffer, std::size(buffer), L"%.7G", byReference ? *v.pfltVal : v.fltVal);
            *text = buffer;
            return S_OK;
        case VT_R8:
            std::swprintf(buffer, std::size(buffer), L"%.15G", byReference ? *v.pdblVal : v.dblVal);
            *text = buffer;
            return S_OK;
        case VT_DATE:
        case VT_BSTR:
            return DISP_E_TYPEMISMATCH;
        default: {
            LONG whole = 0;
            if (FAILED(ToLong(v, &whole))) {
                return DISP_E_TYPEMISMATCH;
            }
            *text = std::to_wstring(whole);
            return S_OK;
        }
    }
}

// A copy of a text argument, or a number written as text; empty counts as the empty text.
HRESULT ToText(const VARIANT& argument, BSTR* out) noexcept {
    const VARIANT& v = Referenced(argument);
    const wchar_t* text = nullptr;
    UINT length = 0;
    std::wstring number;
    if (v.vt == VT_BSTR) {
        text = v.bstrVal;
        length = SysStringLen(v.bstrVal);
    } else if (v.vt == (VT_BSTR | VT_BYREF) && v.pbstrVal) {
        text = *v.pbstrVal;
        length = SysStringLen(*v.pbstrVal);
    } else if (v.vt != VT_EMPTY) {
        HRESULT hr = NumberToText(v, &number);
        if (FAILED(hr)) {
            return hr;
        }
        text = number.c_str();
        length = static_cast<UINT>(number.size());
    }
    *out = SysAllocStringLen(text, length);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Prepares one argument for a parameter of `type` and `direction`.
HRESULT Prepare(VARTYPE type, ParameterDirection direction, VARIANT& argument,
                DispatchArgument* prepared) noexcept {
    prepared->target = nullptr;
    if (type == VT_I4) {
        prepared->value.vt = VT_I4;
        return ToLong(argument, &prepared->value.lVal);
    }
    if (type == VT_BSTR) {
        HRESULT hr = ToText(argument, &prepared->value.bstrVal);
        if (SUCCEEDED(hr)) {
            prepared->value.vt = VT_BSTR;
        }
        return hr;
    }
    if (type == (VT_VARIANT | VT_BYREF)) {
        if (direction == ParameterDirection::kIn) {
            prepared->target = const_cast<VARIANT*>(&Referenced(argument));
            return S_OK;
        }
        const bool inOut = direction == ParameterDirection::kInOut;
        if (argument.vt == (VT_VARIANT | VT_BYREF)) {
            if (!argument.pvarVal) {
                return DISP_E_TYPEMISMATCH;
            }
            prepared->target = argument.pvarVal;
            prepared->clearTarget = !inOut;
            return S_OK;
        }
        if ((argument.vt & VT_BYREF) && !inOut) {
            return DISP_E_TYPEMISMATCH;
        }
        prepared->target = &prepared->value;  // given by value: the result is not wanted
        return inOut ? CopyVariant(&prepared->value, Referenced(argument)) : S_OK;
    }
    if (direction == ParameterDirection::kInOut) {
        return DISP_E_BADCALLEE;  // in-out is described for VARIANT parameters only
    }
    // LONG*, DATE*, BSTR* out: the caller's own storage when it has this type, else a temporary.
    const VARTYPE base = type & ~VT_BYREF;
    prepared->value.vt = base;
    prepared->value.llVal = 0;
    prepared->target = &prepared->value.llVal;  // every member of the union starts here
    if (argument.vt == type) {
        if (!argument.byref) {
            return DISP_E_TYPEMISMATCH;
        }
        if (base == VT_BSTR) {
            SysFreeString(*argument.pbstrVal);
            *argument.pbstrVal = nullptr;
        }
        prepared->target = argument.byref;
        return S_OK;
    }
    // Another reference is not converted, a VARIANT by reference included (so a script's variable
    // cannot receive a typed out argument); a value is accepted and receives nothing.
    return (argument.vt & VT_BYREF) ? DISP_E_TYPEMISMATCH : S_OK;
}

}  // namespace

HRESULT GetIdsOfNames(const DispatchInterface& description, REFIID riid, LPOLESTR* names, UINT count,
                      DISPID* ids) noexcept {
    if (count > 0 && (!names || !ids)) {
        return E_POINTER;
    }
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
    }
    if (!IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    if (count == 0) {
        return S_OK;
    }
    const DispatchMember* member = description.FindByName(names[0]);
    if (!member) {
        return DISP_E_UNKNOWNNAME;
    }
    ids[0] = member->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        for (std::size_t position = 0; position < member->parameters.size(); ++position) {
            if (names[i] && ttmx::EqualsIgnoringAsciiCase(member->parameters[position].name, names[i])) {
                ids[i] = static_cast<DISPID>(position);
            }
        }
        if (ids[i] == DISPID_UNKNOWN) {
            hr = DISP_E_UNKNOWNNAME;
        }
    }
    return hr;
}

HRESULT InvokeMember(const DispatchInterface& description, IDispatch* face, DISPID id, REFIID riid,
                     WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                     UINT* argumentError) noexcept {
    if (!IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    const DispatchMember* member = description.FindById(id);
    if (!member || !(flags & kCallFlags)) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (!parameters || (parameters->cArgs > 0 && !parameters->rgvarg) ||
        (parameters->cNamedArgs > 0 && !parameters->rgdispidNamedArgs)) {
        return E_POINTER;
    }
    constexpr std::size_t kMostParameters = 8;
    const std::size_t count = member->parameters.size();
    if (count > kMostParameters) {
        return DISP_E_BADCALLEE;
    }
    const bool hasRetval =
        count > 0 && member->parameters[count - 1].direction == ParameterDirection::kRetval;
    const std::size_t given = count - (hasRetval ? 1 : 0);
    if (parameters->cArgs != given || parameters->cNamedArgs > parameters->cArgs) {
        return DISP_E_BADPARAMCOUNT;
    }

    // Where each parameter's argument is in rgvarg: the positional ones last, in reverse order;
    // the named ones first, each naming the parameter's position. Every parameter is given once.
    constexpr UINT kNotGiven = ~0u;
    UINT argumentIndex[kMostParameters];
    const UINT positional = parameters->cArgs - parameters->cNamedArgs;
    for (std::size_t position = 0; position < given; ++position) {
        argumentIndex[position] =
            position < positional ? parameters->cArgs - 1 - static_cast<UINT>(position) : kNotGiven;
    }
    for (UINT named = 0; named < parameters->cNamedArgs; ++named) {
        const DISPID position = parameters->rgdispidNamedArgs[named];
        if (position < static_cast<DISPID>(positional) || position >= static_cast<DISPID>(given) ||
            argumentIndex[position] != kNotGiven) {
            if (argumentError) {
                *argumentError = named;
            }
            return DISP_E_PARAMNOTFOUND;
        }
        argumentIndex[position] = named;
    }

    DispatchArgument prepared[kMostParameters];
    for (DispatchArgument& argument : prepared) {
        VariantInit(&argument.value);
        argument.target = nullptr;
        argument.clearTarget = false;
    }
    auto clearAll = [&] {
        for (DispatchArgument& argument : prepared) {
            VariantClear(&argument.value);
        }
    };
    for (std::size_t position = 0; position < given; ++position) {
        const UINT index = argumentIndex[position];
        HRESULT hr = Prepare(member->types[position], member->parameters[position].direction,
                             parameters->rgvarg[index], &prepared[position]);
        if (FAILED(hr)) {
            clearAll();
            if (argumentError && hr == DISP_E_TYPEMISMATCH) {
                *argumentError = index;
            }
            return hr;
        }
    }
    // Out variants the caller gave by reference lose what they held, once every argument is known
    // to be right.
    for (std::size_t position = 0; position < given; ++position) {
        if (prepared[position].clearTarget) {
            VariantClear(static_cast<VARIANT*>(prepared[position].target));
        }
    }
    if (hasRetval) {
        DispatchArgument& retval = prepared[given];
        retval.value.vt = member->types[given] & ~VT_BYREF;
        retval.value.llVal = 0;
        retval.target = &retval.value.llVal;
    }

    const HRESULT hr = member->call(face, prepared);

    if (result) {
        VariantClear(result);
        if (hasRetval && SUCCEEDED(hr)) {
            *result = prepared[given].value;
            VariantInit(&prepared[given].value);
        }
    }
    clearAll();
    if (FAILED(hr)) {
        // The method's failure reaches the caller as an exception with the method's code.
        if (exception) {
            *exception = EXCEPINFO{};
            exception->scode = hr;
        }
        return DISP_E_EXCEPTION;
    }
    return hr;
}

#else

HRESULT LoadRegisteredTypeInfo(const GUID& libid, WORD major, WORD minor, LCID lcid, const IID& iid,
                               ITypeInfo** info) noexcept {
    // The caller's locale first, then the neutral one and English (United States), the locale of
    // a library registered for one language only (Wine, unlike Windows, does not fall back to it).
    constexpr LCID kEnglishUnitedStates = 0x409;
    CComPtr<ITypeLib> library;
    HRESULT hr = TYPE_E_LIBNOTREGISTERED;
    for (LCID candidate : {lcid, static_cast<LCID>(LOCALE_NEUTRAL), kEnglishUnitedStates}) {
        hr = LoadRegTypeLib(libid, major, minor, candidate, library.put());
        if (hr != TYPE_E_LIBNOTREGISTERED) {
            break;
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    return library->GetTypeInfoOfGuid(iid, info);
}

// The two faces of a dual interface: the dispatch interface, which callers are given, and the
// interface itself, whose members ITypeInfo::Invoke calls through the vtable.
struct RegisteredTypeInfo::Loaded {
    CComPtr<ITypeInfo> dispatchFace;
    CComPtr<ITypeInfo> interfaceFace;
};

namespace {

// The instances of this binary that hold a load, for ReleaseRegisteredTypeInfo. Taken alone.
Mutex g_loadedListLock;
RegisteredTypeInfo* g_firstLoaded GUARDED_BY(g_loadedListLock) = nullptr;

// The interface face of a dual interface's type information (either face may be given).
HRESULT InterfaceFaceOf(ITypeInfo* info, ITypeInfo** interfaceFace) noexcept {
    TYPEATTR* attributes = nullptr;
    HRESULT hr = info->GetTypeAttr(&attributes);
    if (FAILED(hr)) {
        return hr;
    }
    const TYPEKIND kind = attributes->typekind;
    info->ReleaseTypeAttr(attributes);
    if (kind == TKIND_INTERFACE) {
        info->AddRef();
        *interfaceFace = info;
        return S_OK;
    }
    HREFTYPE reference = 0;
    hr = info->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference);  // a dual's vtable face
    if (FAILED(hr)) {
        return hr;
    }
    return info->GetRefTypeInfo(reference, interfaceFace);
}

}  // namespace

HRESULT RegisteredTypeInfo::Get(const Loaded** loaded) noexcept {
    Loaded* published = m_loaded.load(std::memory_order_acquire);
    if (published) {
        *loaded = published;
        return S_OK;
    }
    auto fresh = std::make_unique<Loaded>();
    HRESULT hr =
        LoadRegisteredTypeInfo(*m_libid, m_major, m_minor, LOCALE_NEUTRAL, *m_iid, fresh->dispatchFace.put());
    if (SUCCEEDED(hr)) {
        hr = InterfaceFaceOf(fresh->dispatchFace.Get(), fresh->interfaceFace.put());
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (m_loaded.compare_exchange_strong(published, fresh.get(), std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
        published = fresh.release();
        MutexLock lock(g_loadedListLock);
        if (!m_listed) {
            m_nextLoaded = g_firstLoaded;
            g_firstLoaded = this;
            m_listed = true;
        }
    }
    *loaded = published;  // another call's load when it came first (ours is released)
    return S_OK;
}

HRESULT RegisteredTypeInfo::GetTypeInfo(ITypeInfo** info) noexcept {
    *info = nullptr;
    const Loaded* loaded = nullptr;
    HRESULT hr = Get(&loaded);
    if (FAILED(hr)) {
        return hr;
    }
    loaded->dispatchFace.Get()->AddRef();
    *info = loaded->dispatchFace.Get();
    return S_OK;
}

HRESULT RegisteredTypeInfo::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) noexcept {
    const Loaded* loaded = nullptr;
    HRESULT hr = Get(&loaded);
    if (FAILED(hr)) {
        for (UINT i = 0; ids && i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
        }
        return hr;
    }
    return loaded->interfaceFace.Get()->GetIDsOfNames(names, count, ids);
}

HRESULT RegisteredTypeInfo::Invoke(void* face, DISPID id, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argumentError) noexcept {
    const Loaded* loaded = nullptr;
    HRESULT hr = Get(&loaded);
    if (FAILED(hr)) {
        return hr;
    }
    return loaded->interfaceFace.Get()->Invoke(face, id, flags, parameters, result, exception, argumentError);
}

void RegisteredTypeInfo::Release() noexcept {
    delete m_loaded.exchange(nullptr, std::memory_order_acq_rel);
}

void ReleaseRegisteredTypeInfo() noexcept {
    MutexLock lock(g_loadedListLock);
    while (RegisteredTypeInfo* info = g_firstLoaded) {
        g_firstLoaded = info->m_nextLoaded;
        info->m_nextLoaded = nullptr;
        info->m_listed = false;
        info->Release();
    }
}
#endif

}  // namespace comkit
