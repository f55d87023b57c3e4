/*
 * Checks who owns what as CComVariant copies, moves, attaches and detaches values, and how the
 * array builders lay out their elements. Ownership of interfaces is read from the reference count
 * of a CountingUnknown, which starts at 0, so the count equals the number of holders. Ownership of
 * strings is shown by comparing BSTR addresses, or by reading a copy after its source was cleared.
 * The array tests read elements and bounds through the SAFEARRAY calls, with Element and Bound as
 * helpers.
 */
#include "comkit/variant.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/com_fakes.h"

namespace comkit {
namespace {

using ttmx::test::CountingUnknown;

TEST(CComVariantTest, ConstructorsSetTypeAndValue) {
    EXPECT_EQ(CComVariant().Type(), VT_EMPTY);

    CComVariant number(LONG{42});
    EXPECT_EQ(number.Type(), VT_I4);
    EXPECT_EQ(number.Get().lVal, 42);

    const wchar_t* source = L"text";
    CComVariant text(source);
    ASSERT_EQ(text.Type(), VT_BSTR);
    // A different address shows that the text was copied and not just pointed to.
    EXPECT_NE(text.Get().bstrVal, source);
    EXPECT_EQ(std::wstring_view(text.Get().bstrVal, SysStringLen(text.Get().bstrVal)), L"text");

    CComVariant nullText(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(nullText.Type(), VT_BSTR);
    EXPECT_EQ(nullText.Get().bstrVal, nullptr);

    // The view covers 4 of the 13 characters, so a constructor that read on to the terminator
    // would fail here.
    CComVariant counted(std::wstring_view(L"text and more", 4));
    ASSERT_EQ(counted.Type(), VT_BSTR);
    EXPECT_EQ(std::wstring_view(counted.Get().bstrVal, SysStringLen(counted.Get().bstrVal)), L"text");
    // A default view has a null data pointer but still gives an allocated, zero-length string,
    // unlike the null text above.
    CComVariant empty(std::wstring_view{});
    ASSERT_EQ(empty.Type(), VT_BSTR);
    ASSERT_NE(empty.Get().bstrVal, nullptr);
    EXPECT_EQ(SysStringLen(empty.Get().bstrVal), 0u);

    CComVariant real(12.5);
    EXPECT_EQ(real.Type(), VT_R8);
    EXPECT_EQ(real.Get().dblVal, 12.5);
    EXPECT_EQ(CComVariant(true).Type(), VT_BOOL);
    EXPECT_EQ(CComVariant(true).Get().boolVal, VARIANT_TRUE);
    EXPECT_EQ(CComVariant(false).Get().boolVal, VARIANT_FALSE);
}

TEST(CComVariantTest, HoldsOneReferenceToAnInterfaceAndReleasesItWhenCleared) {
    // The object is a local that outlives its holders, so its count can still be read after it has
    // dropped to 0.
    CountingUnknown object;
    {
        CComVariant held(static_cast<IUnknown*>(&object));
        EXPECT_EQ(held.Type(), VT_UNKNOWN);
        EXPECT_EQ(held.Get().punkVal, &object);
        EXPECT_EQ(object.RefCount(), 1);
    }
    EXPECT_EQ(object.RefCount(), 0);

    CComVariant held(static_cast<IUnknown*>(&object));
    EXPECT_EQ(held.Clear(), S_OK);
    EXPECT_EQ(held.Type(), VT_EMPTY);
    EXPECT_EQ(object.RefCount(), 0);
    // A count of 0 alone would not rule out a Release too many, so this is asked separately.
    EXPECT_FALSE(object.Overreleased());
}

TEST(CComVariantTest, CopiesAreDeepAndMovesAreNot) {
    CountingUnknown object;
    CComVariant unknown(static_cast<IUnknown*>(&object));
    CComVariant unknownCopy(unknown);
    // One reference each for `unknown` and `unknownCopy`; the move below hands the second on
    // without changing the count.
    EXPECT_EQ(object.RefCount(), 2);
    CComVariant unknownMoved(std::move(unknownCopy));
    EXPECT_EQ(object.RefCount(), 2);
    EXPECT_EQ(unknownCopy.Type(), VT_EMPTY);

    CComVariant text(L"text");
    CComVariant textCopy;
    // Assigned in a separate statement so that copy assignment runs and not the copy constructor.
    textCopy = text;
    ASSERT_EQ(textCopy.Type(), VT_BSTR);
    EXPECT_NE(textCopy.Get().bstrVal, text.Get().bstrVal);
    EXPECT_EQ(std::wstring_view(textCopy.Get().bstrVal), L"text");

    textCopy = std::move(unknownMoved);  // the string is freed, the reference moves
    EXPECT_EQ(textCopy.Type(), VT_UNKNOWN);
    // Still `unknown` and now `textCopy`: the move assignment passed the reference on without an
    // AddRef or a Release.
    EXPECT_EQ(object.RefCount(), 2);
    CComVariant fromVariant(textCopy.Get());
    EXPECT_EQ(object.RefCount(), 3);
}

TEST(CComVariantTest, PutClearsTheOldValueFirst) {
    CountingUnknown object;
    CComVariant value(static_cast<IUnknown*>(&object));
    // The returned address is that of the held VARIANT itself, which is why the value written
    // through `slot` shows up in Get() below.
    VARIANT* slot = value.put();
    EXPECT_EQ(object.RefCount(), 0);
    EXPECT_EQ(slot->vt, VT_EMPTY);
    slot->vt = VT_I4;
    slot->lVal = 7;
    EXPECT_EQ(value.Get().lVal, 7);
}

TEST(CComVariantTest, DetachMovesIntoAVariantAfterClearingIt) {
    CountingUnknown old;
    CountingUnknown moved;
    VARIANT dest;
    VariantInit(&dest);
    dest.vt = VT_UNKNOWN;
    dest.punkVal = &old;
    // A plain VARIANT takes no reference by itself, so this one is added by hand; Detach releases
    // it when it clears `dest`.
    old.AddRef();

    CComVariant value(static_cast<IUnknown*>(&moved));
    EXPECT_EQ(value.Detach(&dest), S_OK);
    EXPECT_EQ(old.RefCount(), 0);
    EXPECT_EQ(dest.punkVal, &moved);
    // A count of 1 with `value` empty means that the reference changed hands; a copy that left the
    // source alone would give 2.
    EXPECT_EQ(moved.RefCount(), 1);
    EXPECT_EQ(value.Type(), VT_EMPTY);
    EXPECT_EQ(value.Detach(nullptr), E_POINTER);

    CComVariant back;
    // Attaching also puts the reference back under an owner that releases it, since `dest` has no
    // destructor to do so.
    EXPECT_EQ(back.Attach(&dest), S_OK);
    EXPECT_EQ(dest.vt, VT_EMPTY);
    EXPECT_EQ(back.Get().punkVal, &moved);
    EXPECT_EQ(moved.RefCount(), 1);
}

TEST(CComVariantTest, CopyToAndCopyMakeDeepCopies) {
    CComVariant text(L"text");
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(text.CopyTo(&out), S_OK);
    ASSERT_EQ(out.vt, VT_BSTR);
    EXPECT_NE(out.bstrVal, text.Get().bstrVal);
    EXPECT_EQ(text.CopyTo(nullptr), E_POINTER);

    CComVariant copy(LONG{1});
    EXPECT_EQ(copy.Copy(&out), S_OK);
    // The source is cleared before the copy is read, so the text below can only come from a string
    // of its own.
    VariantClear(&out);
    ASSERT_EQ(copy.Type(), VT_BSTR);
    EXPECT_EQ(std::wstring_view(copy.Get().bstrVal), L"text");
    EXPECT_EQ(copy.Copy(nullptr), E_POINTER);
}

// The element at `indices` (dimension 1 first) of a VARIANT array.
CComVariant Element(const VARIANT& array, std::vector<LONG> indices) {
    CComVariant element;
    // put() supplies an empty slot, and SafeArrayGetElement stores a copy there that the returned
    // holder owns, so the array is left unchanged.
    EXPECT_EQ(SafeArrayGetElement(array.parray, indices.data(), element.put()), S_OK);
    return element;
}

LONG Bound(const VARIANT& array, UINT dimension, bool upper) {
    // -99 is none of the bounds expected in these tests (-1, 0 and 1), so a call that stored
    // nothing cannot pass for a right answer.
    LONG bound = -99;
    EXPECT_EQ(upper ? SafeArrayGetUBound(array.parray, dimension, &bound)
                    : SafeArrayGetLBound(array.parray, dimension, &bound),
              S_OK);
    return bound;
}

TEST(VariantArraysTest, ListsHoldCopiesFromIndexZero) {
    CountingUnknown object;
    CComVariant list;
    ASSERT_EQ(
        MakeVariantList({CComVariant(LONG{7}), CComVariant(static_cast<IUnknown*>(&object))}, list.put()),
        S_OK);
    ASSERT_EQ(list.Type(), VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(SafeArrayGetDim(list.Get().parray), 1u);
    EXPECT_EQ(Bound(list.Get(), 1, false), 0);
    EXPECT_EQ(Bound(list.Get(), 1, true), 1);
    EXPECT_EQ(Element(list.Get(), {0}).Get().lVal, 7);
    EXPECT_EQ(object.RefCount(), 1) << "the list holds its own reference; the given value is gone";
    list.Clear();
    EXPECT_EQ(object.RefCount(), 0);

    CComVariant texts;
    ASSERT_EQ(MakeTextList({L"PC7A", L""}, texts.put()), S_OK);
    CComVariant first = Element(texts.Get(), {0});
    ASSERT_EQ(first.Type(), VT_BSTR);
    EXPECT_EQ(std::wstring_view(first.Get().bstrVal), L"PC7A");
    // An empty text is still a string element, not an empty cell.
    EXPECT_EQ(Element(texts.Get(), {1}).Type(), VT_BSTR);

    CComVariant none;
    ASSERT_EQ(MakeVariantList({}, none.put()), S_OK);
    // An upper bound is the lower bound plus the count minus one, so a list without elements gives
    // 0 + 0 - 1 = -1.
    EXPECT_EQ(Bound(none.Get(), 1, true), -1);
    EXPECT_EQ(MakeVariantList({}, nullptr), E_POINTER);
    EXPECT_EQ(MakeTextList({}, nullptr), E_POINTER);
}

TEST(VariantArraysTest, TableRowsAreCutOrPaddedToTheColumns) {
    CComVariant table;
    ASSERT_EQ(MakeVariantTable({{CComVariant(LONG{1}), CComVariant(LONG{2}), CComVariant(LONG{3})},
                                {CComVariant(LONG{4})}},
                               2, table.put()),
              S_OK);
    ASSERT_EQ(table.Type(), VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(SafeArrayGetDim(table.Get().parray), 2u);
    EXPECT_EQ(Bound(table.Get(), 1, true), 1) << "dimension 1: two columns";
    EXPECT_EQ(Bound(table.Get(), 2, true), 1) << "dimension 2: two rows";
    // Indices go column first: {1, 0} is column 1 of row 0, which is stored as element 0 * 2 + 1 =
    // 1. Likewise {0, 1} is element 1 * 2 + 0 = 2, and {1, 1} is the padded cell.
    EXPECT_EQ(Element(table.Get(), {1, 0}).Get().lVal, 2);
    EXPECT_EQ(Element(table.Get(), {0, 1}).Get().lVal, 4);
    EXPECT_EQ(Element(table.Get(), {1, 1}).Type(), VT_EMPTY);

    // In storage the column index varies fastest.
    VARIANT* cells = nullptr;
    ASSERT_EQ(SafeArrayAccessData(table.Get().parray, reinterpret_cast<void**>(&cells)), S_OK);
    // The numbers are copied out while the array is locked, because `cells` may be used only until
    // SafeArrayUnaccessData. The fourth cell is left out, being empty and without a lVal to
    // compare.
    const LONG stored[] = {cells[0].lVal, cells[1].lVal, cells[2].lVal};
    SafeArrayUnaccessData(table.Get().parray);
    EXPECT_EQ(stored[0], 1);
    EXPECT_EQ(stored[1], 2);
    EXPECT_EQ(stored[2], 4);
    EXPECT_EQ(MakeVariantTable({}, 2, nullptr), E_POINTER);
}

}  // namespace
}  // namespace comkit
