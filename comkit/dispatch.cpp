#include "comkit/dispatch.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "comkit/com_ptr.h"
#include "comkit/variant.h"
#include "platform/ascii_case.h"

namespace comkit {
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

// A number as a LONG, as the automation conversion makes it: fractions rounded to even, true as
// -1, empty as 0. Text is not a number here.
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
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// A copy of a text argument; empty counts as the empty text.
HRESULT ToText(const VARIANT& argument, BSTR* out) noexcept {
    const VARIANT& v = Referenced(argument);
    const wchar_t* text = nullptr;
    UINT length = 0;
    if (v.vt == VT_BSTR) {
        text = v.bstrVal;
        length = SysStringLen(v.bstrVal);
    } else if (v.vt == (VT_BSTR | VT_BYREF) && v.pbstrVal) {
        text = *v.pbstrVal;
        length = SysStringLen(*v.pbstrVal);
    } else if (v.vt != VT_EMPTY) {
        return DISP_E_TYPEMISMATCH;
    }
    *out = SysAllocStringLen(text, length);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Prepares one argument for a parameter of `type` and `direction`; an out argument that the
// caller gave by reference as a VARIANT is written to a temporary first and moved there by
// Deliver.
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
            if (!inOut) {
                VariantClear(argument.pvarVal);
            }
            prepared->target = argument.pvarVal;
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
    if ((argument.vt & VT_BYREF) && argument.vt != (VT_VARIANT | VT_BYREF)) {
        return DISP_E_TYPEMISMATCH;
    }
    if (argument.vt == (VT_VARIANT | VT_BYREF) && !argument.pvarVal) {
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// Moves what the method wrote to a temporary into the VARIANT the caller gave by reference.
void Deliver(VARIANT& argument, DispatchArgument* prepared) noexcept {
    if (prepared->target == &prepared->value.llVal && argument.vt == (VT_VARIANT | VT_BYREF)) {
        VariantClear(argument.pvarVal);
        *argument.pvarVal = prepared->value;
        VariantInit(&prepared->value);
    }
}

}  // namespace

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
                     WORD flags, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* /*exception*/,
                     UINT* argumentError) noexcept {
    if (!IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    const DispatchMember* member = description.FindById(id);
    if (!member || !(flags & kCallFlags)) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (!parameters || (parameters->cArgs > 0 && !parameters->rgvarg)) {
        return E_POINTER;
    }
    if (parameters->cNamedArgs > 0) {
        return DISP_E_NONAMEDARGS;
    }
    constexpr std::size_t kMostParameters = 8;
    const std::size_t count = member->parameters.size();
    if (count > kMostParameters) {
        return DISP_E_BADCALLEE;
    }
    const bool hasRetval =
        count > 0 && member->parameters[count - 1].direction == ParameterDirection::kRetval;
    const std::size_t given = count - (hasRetval ? 1 : 0);
    if (parameters->cArgs != given) {
        return DISP_E_BADPARAMCOUNT;
    }

    DispatchArgument prepared[kMostParameters];
    for (DispatchArgument& argument : prepared) {
        VariantInit(&argument.value);
        argument.target = nullptr;
    }
    auto clearAll = [&] {
        for (DispatchArgument& argument : prepared) {
            VariantClear(&argument.value);
        }
    };
    for (std::size_t position = 0; position < given; ++position) {
        const UINT index = parameters->cArgs - 1 - static_cast<UINT>(position);  // rgvarg is in reverse order
        HRESULT hr = Prepare(member->types[position], member->parameters[position].direction,
                             parameters->rgvarg[index], &prepared[position]);
        if (FAILED(hr)) {
            clearAll();
            if (argumentError) {
                *argumentError = index;
            }
            return hr;
        }
    }
    if (hasRetval) {
        DispatchArgument& retval = prepared[given];
        retval.value.vt = member->types[given] & ~VT_BYREF;
        retval.value.llVal = 0;
        retval.target = &retval.value.llVal;
    }

    HRESULT hr = member->call(face, prepared);

    for (std::size_t position = 0; SUCCEEDED(hr) && position < given; ++position) {
        const UINT index = parameters->cArgs - 1 - static_cast<UINT>(position);
        if (member->parameters[position].direction != ParameterDirection::kIn) {
            Deliver(parameters->rgvarg[index], &prepared[position]);
        }
    }
    if (result) {
        VariantClear(result);
        if (hasRetval && SUCCEEDED(hr)) {
            *result = prepared[given].value;
            VariantInit(&prepared[given].value);
        }
    }
    clearAll();
    return hr;
}

#ifdef _WIN32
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
#endif

}  // namespace comkit
