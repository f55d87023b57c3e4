// Builders of the VARIANT arrays the stand-ins hand out: one-dimensional lists of values and
// two-dimensional tables, both SAFEARRAYs of VARIANT with lower bounds 0.
//
// Table layout: dimension 1 indexes the columns, dimension 2 the rows; in the array's storage the
// cell of column c in row r is element r * columns + c (the column index varies fastest).
#pragma once

#include <string>
#include <vector>

#include "comkit/variant.h"
#include "platform/win32.h"

namespace ttmx::standins {

// VariantCopy with a const source (the mingw-w64 declaration takes a non-const one); *dest must be
// initialised, its old content is cleared.
inline HRESULT CopyVariant(VARIANT* dest, const VARIANT& source) {
    return VariantCopy(dest, const_cast<VARIANT*>(&source));
}

// Stores a one-dimensional array of copies of `items` in *out (which must be empty or cleared).
HRESULT MakeVariantList(const std::vector<comkit::CComVariant>& items, VARIANT* out);
// The same for strings: each element a VT_BSTR.
HRESULT MakeTextList(const std::vector<std::wstring>& items, VARIANT* out);
// Stores a two-dimensional table of `columns` columns in *out; `rows` holds the rows, each cut or
// padded with empty cells to `columns` cells.
HRESULT MakeVariantTable(const std::vector<std::vector<comkit::CComVariant>>& rows, ULONG columns,
                         VARIANT* out);

}  // namespace ttmx::standins
