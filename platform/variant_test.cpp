// VARIANT clearing and copying, against the platform API.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/win32.h"

namespace {

// An object that only counts its references.
class CountedObject final : public IUnknown {
  public:
    // Only IUnknown is offered. A refusal sets the output to null, and a success adds a reference
    // that the caller must release.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = IsEqualIID(riid, IID_IUnknown) ? this : nullptr;
        if (!*ppv) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    // Does not delete at zero, because the tests keep the object on the stack.
    ULONG STDMETHODCALLTYPE Release() override { return --m_references; }
    ULONG References() const { return m_references; }

  private:
    ULONG m_references = 1;  // the test's own
};

TEST(Variant, LayoutMatchesTheWindowsOne) {
    VARIANT v;
    VariantInit(&v);
    // Distance in bytes from the start of the variant to one of its members.
    auto offset = [&](const void* member) {
        return static_cast<std::size_t>(static_cast<const char*>(member) - reinterpret_cast<const char*>(&v));
    };
    EXPECT_EQ(offset(&v.vt), 0u);
    EXPECT_EQ(offset(&v.wReserved1), 2u);
    // The type and three reserved words of 2 bytes each fill the first 8 bytes; the value members
    // then share offset 8.
    EXPECT_EQ(offset(&v.wReserved3), 6u);
    EXPECT_EQ(offset(&v.lVal), 8u);
    EXPECT_EQ(offset(&v.bstrVal), 8u);
    EXPECT_EQ(offset(&v.dblVal), 8u);
    EXPECT_EQ(sizeof(VARIANT_BOOL), 2u);
    // True has all 16 bits set, so comparing a VARIANT_BOOL with 1 would fail.
    EXPECT_EQ(VARIANT_TRUE, -1);
}

TEST(Variant, InitMakesItEmptyAndClearLeavesItEmpty) {
    VARIANT v;
    // A type other than empty is set first, so that VT_EMPTY afterwards must come from
    // VariantInit.
    v.vt = VT_I4;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);

    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"owned");
    EXPECT_EQ(VariantClear(&v), S_OK);  // frees the string (the sanitizer build sees a leak otherwise)
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, ClearReleasesInterfacesButNotReferencesByAddress) {
    CountedObject object;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = &object;
    object.AddRef();  // the variant's reference
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.References(), 1u);

    IUnknown* pointer = &object;
    // By reference, the variant holds the address of a pointer owned elsewhere. Clearing may reset
    // only the type; a release here would take the count from 1 to 0.
    v.vt = VT_UNKNOWN | VT_BYREF;
    v.ppunkVal = &pointer;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(object.References(), 1u);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, CopyIsDeep) {
    CountedObject object;
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    // The explicit length keeps the embedded zero. A copy that stopped at a terminator would have
    // length 1 instead of 3.
    source.bstrVal = SysAllocStringLen(L"a\0b", 3);

    VARIANT target;
    VariantInit(&target);
    target.vt = VT_BSTR;
    // VariantCopy has to free this string before it overwrites the target, or it would leak.
    target.bstrVal = SysAllocString(L"cleared first");
    ASSERT_EQ(VariantCopy(&target, &source), S_OK);
    EXPECT_EQ(target.vt, VT_BSTR);
    EXPECT_NE(target.bstrVal, source.bstrVal);
    EXPECT_EQ(SysStringLen(target.bstrVal), 3u);
    EXPECT_EQ(target.bstrVal[2], L'b');

    // The fields are assigned directly below, which frees nothing, so the string has to be
    // released first.
    VariantClear(&source);
    source.vt = VT_UNKNOWN;
    source.punkVal = &object;
    object.AddRef();
    // The count goes from 1 to 2 with the source's reference and to 3 with the target's. The
    // string left in the target by the first copy is freed on the way.
    ASSERT_EQ(VariantCopy(&target, &source), S_OK);
    EXPECT_EQ(target.punkVal, &object);
    EXPECT_EQ(object.References(), 3u);
    VariantClear(&target);
    VariantClear(&source);
    EXPECT_EQ(object.References(), 1u);
}

TEST(Variant, CopyOfAnArrayCopiesTheArray) {
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_ARRAY | VT_BSTR;
    source.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    LONG index = 0;
    BSTR text = SysAllocString(L"element");
    ASSERT_EQ(SafeArrayPutElement(source.parray, &index, text), S_OK);
    SysFreeString(text);

    VARIANT target;
    VariantInit(&target);
    ASSERT_EQ(VariantCopy(&target, &source), S_OK);
    EXPECT_EQ(target.vt, VT_ARRAY | VT_BSTR);
    EXPECT_NE(target.parray, source.parray);
    BSTR copied = nullptr;
    ASSERT_EQ(SafeArrayGetElement(target.parray, &index, &copied), S_OK);
    EXPECT_STREQ(copied, L"element");
    SysFreeString(copied);
    // Each variant destroys its own array; if the copy had shared it, the second clear would free
    // it again.
    VariantClear(&target);
    VariantClear(&source);
}

TEST(Variant, TypesAVariantCannotHoldAreRejected) {
    // Measured against the platform: empty and null take no modifiers; VT_VARIANT alone is accepted.
    const VARTYPE invalid[] = {15, 0x7F, VT_EMPTY | VT_BYREF, VT_NULL | VT_ARRAY, VT_I4 | VT_VECTOR};
    for (VARTYPE vt : invalid) {
        VARIANT bad;
        VariantInit(&bad);
        bad.vt = vt;
        EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE) << vt;
        VARIANT target;
        VariantInit(&target);
        // The rejected type is still in place after the failed clear, so the same variant can
        // serve as source here and as target in the next check.
        EXPECT_EQ(VariantCopy(&target, &bad), DISP_E_BADVARTYPE) << vt;
        EXPECT_EQ(VariantCopy(&bad, &target), DISP_E_BADVARTYPE) << vt;  // the target is cleared first
    }
}

}  // namespace
