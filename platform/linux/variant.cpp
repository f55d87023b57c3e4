// VARIANT initialisation, clearing and deep copy.
#include "platform/linux/winapi.h"

namespace {

// Whether a variant may hold `vt` (a base type, optionally with VT_ARRAY or VT_BYREF).
bool IsValidVariantType(VARTYPE vt) {
    VARTYPE base = vt & VT_TYPEMASK;
    VARTYPE modifiers = vt & ~VT_TYPEMASK;
    // Refuses high bits other than array and by-reference: VT_VECTOR | VT_UI1 (0x1011) leaves
    // 0x1000 here and fails, although VT_UI1 is in the list below.
    if (modifiers & ~(VT_ARRAY | VT_BYREF)) {
        return false;
    }
    switch (base) {
        case VT_EMPTY:
        case VT_NULL:
            return modifiers == 0;
        case VT_VARIANT:  // meaningful only by reference or in arrays, but accepted alone as well
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_ERROR:
        case VT_BOOL:
        case VT_UNKNOWN:
        case VT_DECIMAL:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Overwrites the type without reading it, so it suits raw storage; on a variant that still owns a
// string or reference, that value would leak.
void WINAPI VariantInit(VARIANTARG* pvarg) {
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT WINAPI VariantClear(VARIANTARG* pvarg) {
    if (!pvarg) {
        return E_INVALIDARG;
    }
    if (!IsValidVariantType(pvarg->vt)) {
        return DISP_E_BADVARTYPE;
    }
    if (!(pvarg->vt & VT_BYREF)) {
        if (pvarg->vt & VT_ARRAY) {
            // A failure, such as a locked array, returns with vt unchanged, so the variant still
            // owns the array and can be cleared again later.
            HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr)) {
                return hr;
            }
        } else if (pvarg->vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) {
            // punkVal serves VT_DISPATCH too: it shares the union's storage with pdispVal, and
            // IDispatch derives singly from IUnknown.
            if (pvarg->punkVal) {
                pvarg->punkVal->Release();
            }
        }
    }
    // Only the tag is reset and the old payload bits stay; the tag is what keeps a second clear
    // from freeing them again.
    pvarg->vt = VT_EMPTY;
    return S_OK;
}

HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) {
        return E_INVALIDARG;
    }
    // Without this, clearing the destination would free the very value about to be copied.
    if (pvargDest == pvargSrc) {
        return S_OK;
    }
    // Checked before the destination is cleared, so a bad source type leaves the destination's
    // value intact.
    if (!IsValidVariantType(pvargSrc->vt)) {
        return DISP_E_BADVARTYPE;
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        return hr;
    }
    // The bitwise copy is already complete for numbers and by-reference pointers; the branches
    // below replace or count what would otherwise have two owners.
    VARIANT copy = *pvargSrc;
    if (!(copy.vt & VT_BYREF)) {
        if (copy.vt & VT_ARRAY) {
            hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
        } else if (copy.vt == VT_BSTR) {
            if (pvargSrc->bstrVal) {
                // Taking the length from the BSTR keeps embedded nulls: 'a', 0, 'b' copies as
                // three characters.
                copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
                hr = copy.bstrVal ? S_OK : E_OUTOFMEMORY;
            }
        } else if (copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) {
            if (copy.punkVal) {
                copy.punkVal->AddRef();
            }
        }
    }
    // The destination was cleared above and stays VT_EMPTY; the half-made copy is never stored.
    if (FAILED(hr)) {
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}
