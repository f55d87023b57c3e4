#include "comkit/variant.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

namespace comkit {
namespace {

// mingw-w64 declares VariantCopy's source without const; it is only read.
HRESULT CopyVariant(VARIANT* dest, const VARIANT* source) noexcept {
    return VariantCopy(dest, const_cast<VARIANT*>(source));
}

void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr)) {
        throw std::bad_alloc();
    }
}

}  // namespace

CComVariant::CComVariant(LONG value) noexcept {
    VariantInit(&m_var);
    m_var.vt = VT_I4;
    m_var.lVal = value;
}

CComVariant::CComVariant(const wchar_t* text) {
    VariantInit(&m_var);
    BSTR copy = nullptr;
    if (text) {
        copy = SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
        if (!copy) {
            throw std::bad_alloc();
        }
    }
    m_var.vt = VT_BSTR;
    m_var.bstrVal = copy;
}

CComVariant::CComVariant(IUnknown* unknown) noexcept {
    VariantInit(&m_var);
    m_var.vt = VT_UNKNOWN;
    m_var.punkVal = unknown;
    if (unknown) {
        unknown->AddRef();
    }
}

CComVariant::CComVariant(IDispatch* dispatch) noexcept {
    VariantInit(&m_var);
    m_var.vt = VT_DISPATCH;
    m_var.pdispVal = dispatch;
    if (dispatch) {
        dispatch->AddRef();
    }
}

CComVariant::CComVariant(const VARIANT& value) {
    VariantInit(&m_var);
    ThrowIfFailed(CopyVariant(&m_var, &value));
}

CComVariant::CComVariant(const CComVariant& other) : CComVariant(other.m_var) {}

CComVariant::CComVariant(CComVariant&& other) noexcept {
    m_var = other.m_var;
    VariantInit(&other.m_var);
}

CComVariant& CComVariant::operator=(const CComVariant& other) {
    if (this != &other) {
        CComVariant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CComVariant& CComVariant::operator=(CComVariant&& other) noexcept {
    if (this != &other) {
        VariantClear(&m_var);
        m_var = other.m_var;
        VariantInit(&other.m_var);
    }
    return *this;
}

HRESULT CComVariant::Copy(const VARIANT* source) noexcept {
    if (!source) {
        return E_POINTER;
    }
    if (source == &m_var) {
        return S_OK;
    }
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = CopyVariant(&copy, source);
    if (FAILED(hr)) {
        return hr;
    }
    VariantClear(&m_var);
    m_var = copy;
    return S_OK;
}

HRESULT CComVariant::CopyTo(VARIANT* dest) const noexcept {
    if (!dest) {
        return E_POINTER;
    }
    return CopyVariant(dest, &m_var);
}

HRESULT CComVariant::Attach(VARIANT* source) noexcept {
    if (!source) {
        return E_POINTER;
    }
    if (source == &m_var) {
        return S_OK;
    }
    VariantClear(&m_var);
    m_var = *source;
    VariantInit(source);
    return S_OK;
}

HRESULT CComVariant::Detach(VARIANT* dest) noexcept {
    if (!dest) {
        return E_POINTER;
    }
    if (dest == &m_var) {
        return S_OK;
    }
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        return hr;
    }
    *dest = m_var;
    VariantInit(&m_var);
    return S_OK;
}

}  // namespace comkit
