#include "comkit/variant.h"

#include <gtest/gtest.h>

#include <utility>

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
    EXPECT_NE(text.Get().bstrVal, source);
    EXPECT_EQ(std::wstring_view(text.Get().bstrVal, SysStringLen(text.Get().bstrVal)), L"text");

    CComVariant nullText(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(nullText.Type(), VT_BSTR);
    EXPECT_EQ(nullText.Get().bstrVal, nullptr);
}

TEST(CComVariantTest, HoldsOneReferenceToAnInterfaceAndReleasesItWhenCleared) {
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
    EXPECT_FALSE(object.Overreleased());
}

TEST(CComVariantTest, CopiesAreDeepAndMovesAreNot) {
    CountingUnknown object;
    CComVariant unknown(static_cast<IUnknown*>(&object));
    CComVariant unknownCopy(unknown);
    EXPECT_EQ(object.RefCount(), 2);
    CComVariant unknownMoved(std::move(unknownCopy));
    EXPECT_EQ(object.RefCount(), 2);
    EXPECT_EQ(unknownCopy.Type(), VT_EMPTY);

    CComVariant text(L"text");
    CComVariant textCopy;
    textCopy = text;
    ASSERT_EQ(textCopy.Type(), VT_BSTR);
    EXPECT_NE(textCopy.Get().bstrVal, text.Get().bstrVal);
    EXPECT_EQ(std::wstring_view(textCopy.Get().bstrVal), L"text");

    textCopy = std::move(unknownMoved);  // the string is freed, the reference moves
    EXPECT_EQ(textCopy.Type(), VT_UNKNOWN);
    EXPECT_EQ(object.RefCount(), 2);
    CComVariant fromVariant(textCopy.Get());
    EXPECT_EQ(object.RefCount(), 3);
}

TEST(CComVariantTest, PutClearsTheOldValueFirst) {
    CountingUnknown object;
    CComVariant value(static_cast<IUnknown*>(&object));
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
    old.AddRef();

    CComVariant value(static_cast<IUnknown*>(&moved));
    EXPECT_EQ(value.Detach(&dest), S_OK);
    EXPECT_EQ(old.RefCount(), 0);
    EXPECT_EQ(dest.punkVal, &moved);
    EXPECT_EQ(moved.RefCount(), 1);
    EXPECT_EQ(value.Type(), VT_EMPTY);
    EXPECT_EQ(value.Detach(nullptr), E_POINTER);

    CComVariant back;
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
    VariantClear(&out);
    ASSERT_EQ(copy.Type(), VT_BSTR);
    EXPECT_EQ(std::wstring_view(copy.Get().bstrVal), L"text");
    EXPECT_EQ(copy.Copy(nullptr), E_POINTER);
}

}  // namespace
}  // namespace comkit
