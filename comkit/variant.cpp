/*
 * Implements the owning VARIANT holder and the builders of VARIANT arrays on top of the OLE
 * Automation calls. Each constructor initialises m_var before anything that can fail, and sets the
 * type only once the value is ready. Copies go through CopyVariant, while moves take the VARIANT's
 * bits and reset the source with VariantInit, so that one owner remains. The array builders first
 * collect pointers to the caller's cells, then create the array and hand both to FillArray, which
 * owns the array from then on.
 */
#include "comkit/variant.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

namespace comkit {
namespace {

// Any failure becomes bad_alloc, not just E_OUTOFMEMORY, so the original code is lost; callers
// that need it use Copy or CopyTo.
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

CComVariant::CComVariant(double value) noexcept {
    VariantInit(&m_var);
    m_var.vt = VT_R8;
    m_var.dblVal = value;
}

CComVariant::CComVariant(bool value) noexcept {
    VariantInit(&m_var);
    m_var.vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so the bool cannot be stored directly.
    m_var.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

CComVariant::CComVariant(const wchar_t* text) {
    VariantInit(&m_var);
    BSTR copy = nullptr;
    // Null text skips the allocation and keeps a null BSTR; only a failed allocation throws.
    if (text) {
        copy = SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
        if (!copy) {
            throw std::bad_alloc();
        }
    }
    m_var.vt = VT_BSTR;
    m_var.bstrVal = copy;
}

CComVariant::CComVariant(std::wstring_view text) {
    VariantInit(&m_var);
    // The length comes from the view, so no terminator is needed and embedded nulls are kept.
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!copy) {
        throw std::bad_alloc();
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
    ThrowIfFailed(CopyVariant(&m_var, value));
}

CComVariant::CComVariant(const CComVariant& other) : CComVariant(other.m_var) {}

CComVariant::CComVariant(CComVariant&& other) noexcept {
    m_var = other.m_var;
    // VariantInit only resets the type. VariantClear here would free the string or release the
    // reference that this object has just taken over.
    VariantInit(&other.m_var);
}

CComVariant& CComVariant::operator=(const CComVariant& other) {
    if (this != &other) {
        // The copy is made before the held value is touched, so if it throws, this object still
        // has its old value.
        CComVariant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CComVariant& CComVariant::operator=(CComVariant&& other) noexcept {
    // Without this test, a self-move would clear the value and then copy the cleared VARIANT over
    // itself.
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
    // Copying into a temporary first keeps the held value when the copy fails. It also allows
    // `source` to be an element of the array held here, which VariantClear would destroy.
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = CopyVariant(&copy, *source);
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
    return CopyVariant(dest, m_var);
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
    // Clearing can fail, for instance on a locked array; the content then stays in this object and
    // nothing has moved.
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        return hr;
    }
    *dest = m_var;
    VariantInit(&m_var);
    return S_OK;
}

HRESULT CopyVariant(VARIANT* dest, const VARIANT& source) noexcept {
    return VariantCopy(dest, const_cast<VARIANT*>(&source));
}

namespace {

// Copies `cells` (null: an empty cell) into the storage of `array` in order and stores the array
// in *out; destroys the array on failure.
HRESULT FillArray(SAFEARRAY* array, const std::vector<const VARIANT*>& cells, VARIANT* out) noexcept {
    VARIANT* data = nullptr;
    HRESULT hr = SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
    }
    // `cells` must not be longer than the array's storage, since nothing here checks it. A new
    // VT_VARIANT array starts with VT_EMPTY elements, so null cells can simply be skipped.
    for (size_t i = 0; i < cells.size() && SUCCEEDED(hr); ++i) {
        if (cells[i]) {
            hr = CopyVariant(&data[i], *cells[i]);
        }
    }
    // Accessing the data locked the array, and SafeArrayDestroy refuses a locked one, so this
    // comes before both outcomes.
    SafeArrayUnaccessData(array);
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
    }
    // Written only after every copy has succeeded. VariantInit frees nothing, so a value still
    // held in *out would leak.
    VariantInit(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array;
    return S_OK;
}

}  // namespace

HRESULT MakeVariantList(const std::vector<CComVariant>& items, VARIANT* out) noexcept {
    if (!out) {
        return E_POINTER;
    }
    try {
        // Filled before the array exists, so a bad_alloc from push_back leaves no array to
        // destroy. The pointers refer to `items`, which outlives the call.
        std::vector<const VARIANT*> cells;
        for (const CComVariant& item : items) {
            cells.push_back(&item.Get());
        }
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
        return array ? FillArray(array, cells, out) : E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT MakeTextList(const std::vector<std::wstring>& items, VARIANT* out) noexcept {
    try {
        std::vector<CComVariant> values;
        for (const std::wstring& item : items) {
            values.emplace_back(std::wstring_view(item));
        }
        // A null `out` is reported by this call, after the strings have been copied.
        return MakeVariantList(values, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT MakeVariantTable(const std::vector<std::vector<CComVariant>>& rows, ULONG columns,
                         VARIANT* out) noexcept {
    if (!out) {
        return E_POINTER;
    }
    try {
        std::vector<const VARIANT*> cells;
        for (const auto& row : rows) {
            for (ULONG c = 0; c < columns; ++c) {
                // With 2 columns, the rows {1, 2, 3} and {4} give the cells 1, 2, 4, null: the 3
                // is dropped and the short row is padded.
                cells.push_back(c < row.size() ? &row[c].Get() : nullptr);
            }
        }
        SAFEARRAYBOUND bounds[2];
        // bounds[0] is dimension 1, whose index varies fastest in storage, so the cells collected
        // row by row above are already in storage order.
        bounds[0].cElements = columns;
        bounds[0].lLbound = 0;
        bounds[1].cElements = static_cast<ULONG>(rows.size());
        bounds[1].lLbound = 0;
        SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
        return array ? FillArray(array, cells, out) : E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace comkit
