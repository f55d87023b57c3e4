/*
 * Builds SAFEARRAYs of VARIANT from C++ vectors. The list and table builders create the array and
 * collect pointers to the source cells in storage order; FillArray then copies the cells and hands
 * the finished array to the caller's VARIANT. Text lists are turned into values first and take the
 * list path.
 */
#include "standins/arrays.h"

#include "standins/simulated_plant.h"

namespace ttmx::standins {

namespace {

// Copies `cells` into the storage of `array` in order; destroys the array on failure.
HRESULT FillArray(SAFEARRAY* array, const std::vector<const VARIANT*>& cells, VARIANT* out) {
    VARIANT* data = nullptr;
    HRESULT hr = SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
    }
    for (size_t i = 0; i < cells.size() && SUCCEEDED(hr); ++i) {
        // A null pointer stands for a missing cell; the element keeps the VT_EMPTY it was created
        // with.
        if (cells[i]) {
            hr = CopyVariant(&data[i], *cells[i]);
        }
    }
    // Must come before the destroy below, because a locked array cannot be destroyed.
    SafeArrayUnaccessData(array);
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return hr;
    }
    // Overwrites without clearing, so old content of *out would leak. From here on *out owns the
    // array.
    VariantInit(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array;
    return S_OK;
}

}  // namespace

HRESULT MakeVariantList(const std::vector<comkit::CComVariant>& items, VARIANT* out) {
    if (!out) {
        return E_POINTER;
    }
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(items.size()));
    if (!array) {
        return E_OUTOFMEMORY;
    }
    std::vector<const VARIANT*> cells;
    for (const comkit::CComVariant& item : items) {
        cells.push_back(&item.Get());
    }
    return FillArray(array, cells, out);
}

HRESULT MakeTextList(const std::vector<std::wstring>& items, VARIANT* out) {
    std::vector<comkit::CComVariant> values;
    for (const std::wstring& item : items) {
        values.push_back(MakeTextValue(item));
    }
    return MakeVariantList(values, out);
}

HRESULT MakeVariantTable(const std::vector<std::vector<comkit::CComVariant>>& rows, ULONG columns,
                         VARIANT* out) {
    if (!out) {
        return E_POINTER;
    }
    // The first bound is the leftmost dimension, whose index varies fastest in storage. With 4
    // columns, column 3 of row 1 is element 1 * 4 + 3 = 7.
    SAFEARRAYBOUND bounds[2];
    bounds[0].cElements = columns;
    bounds[0].lLbound = 0;
    bounds[1].cElements = static_cast<ULONG>(rows.size());
    bounds[1].lLbound = 0;
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (!array) {
        return E_OUTOFMEMORY;
    }
    std::vector<const VARIANT*> cells;
    for (const auto& row : rows) {
        for (ULONG c = 0; c < columns; ++c) {
            // With 3 columns, a row of 2 cells gets a null third entry and a row of 4 loses its
            // last.
            cells.push_back(c < row.size() ? &row[c].Get() : nullptr);
        }
    }
    return FillArray(array, cells, out);
}

}  // namespace ttmx::standins
