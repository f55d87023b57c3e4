// CComVariant: one owned VARIANT, initialised on construction and cleared (VariantClear: frees
// its string, releases its interface, destroys its array) when the holder goes away. Beside it,
// the builders of VARIANT arrays (VT_ARRAY | VT_VARIANT).
//
// Copies are deep (VariantCopy). Constructors and assignments, which cannot return a code, throw
// std::bad_alloc when a string or copy cannot be made; the HRESULT methods return the code.
// Not synchronised: one CComVariant is used by one thread at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

namespace comkit {

class CComVariant {
  public:
    CComVariant() noexcept { VariantInit(&m_var); }
    // VT_I4.
    CComVariant(LONG value) noexcept;
    // VT_R8.
    explicit CComVariant(double value) noexcept;
    // VT_BOOL: VARIANT_TRUE or VARIANT_FALSE.
    explicit CComVariant(bool value) noexcept;
    // VT_BSTR with a copy of the text; null text gives VT_BSTR with a null string.
    CComVariant(const wchar_t* text);
    // VT_BSTR with a copy of exactly these characters (an empty view gives an empty string).
    explicit CComVariant(std::wstring_view text);
    // VT_UNKNOWN / VT_DISPATCH holding a new reference (null stays null).
    CComVariant(IUnknown* unknown) noexcept;
    CComVariant(IDispatch* dispatch) noexcept;
    // A deep copy of any VARIANT.
    explicit CComVariant(const VARIANT& value);
    CComVariant(const CComVariant& other);
    CComVariant(CComVariant&& other) noexcept;
    ~CComVariant() { VariantClear(&m_var); }

    CComVariant& operator=(const CComVariant& other);
    CComVariant& operator=(CComVariant&& other) noexcept;

    const VARIANT& Get() const noexcept { return m_var; }
    VARTYPE Type() const noexcept { return m_var.vt; }

    // The address to fill with a new value; the held one is cleared first (VT_EMPTY).
    VARIANT* put() noexcept {
        VariantClear(&m_var);
        return &m_var;
    }
    HRESULT Clear() noexcept { return VariantClear(&m_var); }
    // Replaces the held value by a deep copy of `source`.
    HRESULT Copy(const VARIANT* source) noexcept;
    // A deep copy into an initialised VARIANT (its old content is cleared).
    HRESULT CopyTo(VARIANT* dest) const noexcept;
    // Takes over `source`'s content (the old value is cleared); `source` becomes VT_EMPTY.
    HRESULT Attach(VARIANT* source) noexcept;
    // Moves the content into an initialised VARIANT (its old content is cleared first); this
    // becomes VT_EMPTY.
    HRESULT Detach(VARIANT* dest) noexcept;

  private:
    VARIANT m_var;
};

// VariantCopy with a const source (the mingw-w64 declaration takes a non-const one; it is only
// read). *dest must be initialised; its old content is cleared.
HRESULT CopyVariant(VARIANT* dest, const VARIANT& source) noexcept;

// Arrays of VARIANT (SAFEARRAYs with lower bounds 0) holding copies of the given values, stored in
// *out, which must be empty or cleared. E_POINTER for a null `out`, E_OUTOFMEMORY, or the failure
// of a copy (then *out is left as it was).
//
// A list: one dimension.
HRESULT MakeVariantList(const std::vector<CComVariant>& items, VARIANT* out) noexcept;
// A list of strings, each element a VT_BSTR.
HRESULT MakeTextList(const std::vector<std::wstring>& items, VARIANT* out) noexcept;
// A table of `columns` columns: dimension 1 indexes the columns, dimension 2 the rows, so in the
// array's storage the cell of column c in row r is element r * columns + c (the column index
// varies fastest). Each row is cut or padded with empty cells to `columns` cells.
HRESULT MakeVariantTable(const std::vector<std::vector<CComVariant>>& rows, ULONG columns,
                         VARIANT* out) noexcept;

}  // namespace comkit
