// SAFEARRAY layout, bounds, locking and element ownership, against the platform API.
#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

// Tests keep this object on the stack, so Release only counts down and deletes nothing. The count
// can therefore still be read after an array has given its reference back.
class CountedObject final : public IUnknown {
  public:
    // Refuses every interface, so the count can rise only through a direct AddRef.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_references; }
    ULONG References() const { return m_references; }

  private:
    // Starts at 1 for the test's own reference. A count of 1 at the end of a test means that the
    // arrays have returned all of theirs.
    ULONG m_references = 1;
};

// Rows and columns as the system lays out a table: dimension 1 is the column (varying fastest),
// dimension 2 the row.
constexpr ULONG kColumns = 3;
constexpr ULONG kRows = 2;
// A base other than 0 makes an index differ from its offset: row 1 is stored at offset 0.
constexpr LONG kRowBase = 1;

// SafeArrayCreate takes the bounds in dimension order, so bounds[0] is the column. The result has
// 6 cells; the caller checks it for null and destroys it.
SAFEARRAY* CreateTable() {
    SAFEARRAYBOUND bounds[2];
    bounds[0].cElements = kColumns;
    bounds[0].lLbound = 0;
    bounds[1].cElements = kRows;
    bounds[1].lLbound = kRowBase;
    return SafeArrayCreate(VT_I4, 2, bounds);
}

TEST(SafeArray, TwoDimensionsStoreTheFirstDimensionFastest) {
    SAFEARRAY* table = CreateTable();
    ASSERT_NE(table, nullptr);
    for (LONG row = kRowBase; row < kRowBase + static_cast<LONG>(kRows); ++row) {
        for (LONG column = 0; column < static_cast<LONG>(kColumns); ++column) {
            LONG indices[2] = {column, row};  // in dimension order
            // The value names its own cell, for example 201 for row 2, column 1, so a misplaced
            // element shows where it came from.
            LONG value = row * 100 + column;
            ASSERT_EQ(SafeArrayPutElement(table, indices, &value), S_OK);
        }
    }
    LONG* cells = nullptr;
    ASSERT_EQ(SafeArrayAccessData(table, reinterpret_cast<void**>(&cells)), S_OK);
    for (ULONG r = 0; r < kRows; ++r) {
        for (ULONG c = 0; c < kColumns; ++c) {
            // The index is computed from offsets, the expected value from the row number: r = 1, c
            // = 2 reads cell 5, which must hold (1 + 1) * 100 + 2 = 202.
            EXPECT_EQ(cells[r * kColumns + c], static_cast<LONG>((r + kRowBase) * 100 + c)) << r << "," << c;
        }
    }
    // Drops the lock taken by SafeArrayAccessData; while it is held, the final SafeArrayDestroy
    // would be refused.
    EXPECT_EQ(SafeArrayUnaccessData(table), S_OK);

    // The last cell, column 2 of row 2, read back by index instead of through the raw memory.
    LONG indices[2] = {2, kRowBase + 1};
    LONG value = 0;
    ASSERT_EQ(SafeArrayGetElement(table, indices, &value), S_OK);
    EXPECT_EQ(value, (kRowBase + 1) * 100 + 2);
    EXPECT_EQ(SafeArrayDestroy(table), S_OK);
}

TEST(SafeArray, BoundsAreReportedPerDimensionAndStoredInReverse) {
    SAFEARRAY* table = CreateTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(SafeArrayGetDim(table), 2u);
    EXPECT_EQ(SafeArrayGetElemsize(table), sizeof(LONG));
    // Neither expected column bound is -1, so an output that was left unwritten cannot pass.
    LONG lower = -1, upper = -1;
    EXPECT_EQ(SafeArrayGetLBound(table, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(table, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, static_cast<LONG>(kColumns) - 1);
    EXPECT_EQ(SafeArrayGetLBound(table, 2, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(table, 2, &upper), S_OK);
    EXPECT_EQ(lower, kRowBase);
    // Upper bounds are inclusive: 2 rows from 1 end at 1 + 2 - 1 = 2.
    EXPECT_EQ(upper, kRowBase + static_cast<LONG>(kRows) - 1);
    // The descriptor keeps the right-most dimension first.
    EXPECT_EQ(table->rgsabound[0].cElements, kRows);
    EXPECT_EQ(table->rgsabound[0].lLbound, kRowBase);
    EXPECT_EQ(table->rgsabound[1].cElements, kColumns);

    // Dimensions are numbered from 1, so a table of two has neither a dimension 0 nor a dimension
    // 3.
    EXPECT_EQ(SafeArrayGetLBound(table, 0, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(table, 3, &upper), DISP_E_BADINDEX);
    LONG value = 0;
    // Each pair breaks one bound and keeps the other: column 3 is past the last column 2, row 0 is
    // before the first row 1, and column -1 is before 0.
    LONG outside[][2] = {{static_cast<LONG>(kColumns), kRowBase}, {0, kRowBase - 1}, {-1, kRowBase}};
    for (auto& indices : outside) {
        EXPECT_EQ(SafeArrayGetElement(table, indices, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayPutElement(table, indices, &value), DISP_E_BADINDEX);
    }
    EXPECT_EQ(SafeArrayDestroy(table), S_OK);
}

TEST(SafeArray, VectorsHaveTheirLowerBound) {
    // The last argument is a count, not an upper bound: 4 elements from 1 give the bounds 1 to 4.
    SAFEARRAY* vector = SafeArrayCreateVector(VT_VARIANT, 1, 4);
    ASSERT_NE(vector, nullptr);
    LONG lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(vector, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(vector, 1, &upper), S_OK);
    EXPECT_EQ(lower, 1);
    EXPECT_EQ(upper, 4);
    EXPECT_EQ(SafeArrayGetElemsize(vector), sizeof(VARIANT));
    EXPECT_EQ(SafeArrayDestroy(vector), S_OK);
}

TEST(SafeArray, ElementTypeAndFeaturesAreRecorded) {
    struct Case {
        VARTYPE vt;
        USHORT features;
    };
    // Measured against the platform: interface arrays carry their interface identifier instead of
    // the element type; vectors are marked as such.
    const Case cases[] = {
        {VT_I4, FADF_HAVEVARTYPE},
        {VT_R8, FADF_HAVEVARTYPE},
        {VT_BOOL, FADF_HAVEVARTYPE},
        {VT_BSTR, FADF_HAVEVARTYPE | FADF_BSTR},
        {VT_VARIANT, FADF_HAVEVARTYPE | FADF_VARIANT},
        {VT_UNKNOWN, FADF_HAVEIID | FADF_UNKNOWN},
        {VT_DISPATCH, FADF_HAVEIID | FADF_DISPATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vt);
        SAFEARRAYBOUND bound = {2, 0};
        SAFEARRAY* array = SafeArrayCreate(c.vt, 1, &bound);
        // Same type, size and lower bound as the array, so the two feature masks may differ only
        // in the vector flag.
        SAFEARRAY* vector = SafeArrayCreateVector(c.vt, 0, 2);
        ASSERT_NE(array, nullptr);
        ASSERT_NE(vector, nullptr);
        EXPECT_EQ(array->fFeatures, c.features);
        EXPECT_EQ(vector->fFeatures, c.features | 0x2000);  // FADF_CREATEVECTOR
        VARTYPE reported = VT_EMPTY;
        // The type is reported for interface arrays too, although their features carry
        // FADF_HAVEIID and not FADF_HAVEVARTYPE.
        EXPECT_EQ(SafeArrayGetVartype(array, &reported), S_OK);
        EXPECT_EQ(reported, c.vt);
        EXPECT_EQ(SafeArrayGetVartype(vector, &reported), S_OK);
        EXPECT_EQ(reported, c.vt);
        SafeArrayDestroy(array);
        SafeArrayDestroy(vector);
    }
}

TEST(SafeArray, TypesWithoutElementsCannotBeArrays) {
    SAFEARRAYBOUND bound = {1, 0};
    EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &bound), nullptr);
    // The element type is valid here; it is the dimension count of 0 that is refused.
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
    SAFEARRAY* empty = SafeArrayCreateVector(VT_I4, 0, 0);  // no elements is fine
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

TEST(SafeArray, AnAccessedArrayCannotBeDestroyed) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 2);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    // Access hands out the array's own memory, not a copy, and raises the lock count from 0 to 1.
    EXPECT_EQ(data, array->pvData);
    EXPECT_EQ(array->cLocks, 1u);
    // The refused destroy must leave the array intact, since the calls below go on using it.
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);  // not accessed any more
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, StringElementsAreCopiedInAndOut) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG index = 1;
    BSTR original = SysAllocString(L"tag");
    // For strings the BSTR itself is passed, not its address. Reading an element back does take
    // the address of a BSTR.
    ASSERT_EQ(SafeArrayPutElement(array, &index, original), S_OK);
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);
    EXPECT_STREQ(out, L"tag");
    EXPECT_NE(out, original);
    // These are the array's own pointers, borrowed for comparison, so the test must not free them.
    // Input, stored element and output have to be three separate strings.
    BSTR* cells = static_cast<BSTR*>(array->pvData);
    EXPECT_NE(cells[1], original);
    EXPECT_NE(cells[1], out);
    EXPECT_EQ(cells[0], nullptr);  // new string elements are null
    SysFreeString(out);
    SysFreeString(original);
    // Replacing frees the old element; destroying frees the rest (the sanitizer build sees leaks).
    BSTR replacement = SysAllocString(L"other");
    ASSERT_EQ(SafeArrayPutElement(array, &index, replacement), S_OK);
    // The array holds its own copy by now, so the caller still has to free the string it passed.
    SysFreeString(replacement);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, VariantAndInterfaceElementsHoldTheirOwnReferences) {
    CountedObject object;
    SAFEARRAY* unknowns = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
    LONG index = 0;
    // As with strings, the interface pointer itself is passed. The array adds a reference, which
    // takes the count from 1 to 2.
    ASSERT_EQ(SafeArrayPutElement(unknowns, &index, static_cast<IUnknown*>(&object)), S_OK);
    EXPECT_EQ(object.References(), 2u);
    IUnknown* out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(unknowns, &index, &out), S_OK);
    EXPECT_EQ(out, &object);
    EXPECT_EQ(object.References(), 3u);
    // SafeArrayGetElement added a reference for the caller; giving it back returns the count from
    // 3 to 2.
    out->Release();

    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    VARIANT element;
    VariantInit(&element);
    element.vt = VT_UNKNOWN;
    // No AddRef goes with this assignment, so the variant only borrows the object. Clearing it
    // would take away a reference that belongs to someone else.
    element.punkVal = &object;
    ASSERT_EQ(SafeArrayPutElement(variants, &index, &element), S_OK);
    EXPECT_EQ(object.References(), 3u);
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(SafeArrayGetElement(variants, &index, &copy), S_OK);
    EXPECT_EQ(copy.vt, VT_UNKNOWN);
    EXPECT_EQ(object.References(), 4u);
    // Releases the reference held by the copy, from 4 back to 3.
    VariantClear(&copy);

    // Each array releases its one reference, 3 to 2 and then 2 to 1. Both must be gone before the
    // object leaves scope.
    EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
    EXPECT_EQ(SafeArrayDestroy(unknowns), S_OK);
    EXPECT_EQ(object.References(), 1u);
}

TEST(SafeArray, CopyIsDeep) {
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 5}};
    SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, bounds);
    // The last cell: offset 1 in the first dimension plus (6 - 5) * 2 for the second gives
    // position 3, the cell compared below.
    LONG indices[2] = {1, 6};
    BSTR text = SysAllocString(L"cell");
    ASSERT_EQ(SafeArrayPutElement(array, indices, text), S_OK);
    SysFreeString(text);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->pvData, array->pvData);
    LONG lower = 0;
    EXPECT_EQ(SafeArrayGetLBound(copy, 2, &lower), S_OK);
    EXPECT_EQ(lower, 5);
    BSTR* original = static_cast<BSTR*>(array->pvData);
    BSTR* copied = static_cast<BSTR*>(copy->pvData);
    EXPECT_NE(copied[3], original[3]);
    EXPECT_STREQ(copied[3], L"cell");
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);

    // Starts as a stale, non-null pointer that is never dereferenced, so the null found afterwards
    // must have been written by SafeArrayCopy.
    SAFEARRAY* none = array;
    EXPECT_EQ(SafeArrayCopy(nullptr, &none), S_OK);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
