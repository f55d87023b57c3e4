/*
 * Exercises the VARIANT codec in both directions with values built by small helpers. Supported
 * types go through ExpectRoundTrip, which compares the messages of two encodings; a second test
 * checks the actual wire text and array layout, because a loss repeated in both encodings would
 * escape that comparison. The last two tests give the encoder unsupported values and the decoder
 * malformed messages, and expect an error. The tests share no state.
 */
#include "plant/variant_codec.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comkit/variant.h"

namespace ttmx::plant {
namespace {

using comkit::CComVariant;
using google::protobuf::util::MessageDifferencer;

// Writes the whole 64-bit member whatever the type, relying on the narrower members reading the
// low bytes on a little-endian machine: -7 as VT_I2 leaves 0xFFF9 there, which iVal reads as -7.
// Use it only for types that own nothing, since clearing a VT_BSTR would treat the bits as a
// pointer.
CComVariant Scalar(VARTYPE vt, LONGLONG bits) {
    CComVariant value;
    VARIANT* raw = value.put();
    raw->vt = vt;
    raw->llVal = bits;
    return value;
}

CComVariant Real(VARTYPE vt, double number) {
    CComVariant value;
    VARIANT* raw = value.put();
    raw->vt = vt;
    // FLOAT has its own bit layout, so a double stored through dblVal would be read back wrongly;
    // VT_DATE is a double and shares the other branch.
    if (vt == VT_R4) {
        raw->fltVal = static_cast<FLOAT>(number);
    } else {
        raw->dblVal = number;
    }
    return value;
}

CComVariant List(std::vector<CComVariant> items) {
    CComVariant value;
    EXPECT_EQ(comkit::MakeVariantList(items, value.put()), S_OK);
    return value;
}

CComVariant Texts(std::vector<std::wstring> items) {
    CComVariant value;
    EXPECT_EQ(comkit::MakeTextList(items, value.put()), S_OK);
    return value;
}

CComVariant Table(std::vector<std::vector<CComVariant>> rows, ULONG columns) {
    CComVariant value;
    EXPECT_EQ(comkit::MakeVariantTable(rows, columns, value.put()), S_OK);
    return value;
}

// Encode, decode, encode again: both messages must be the same and the decoded value of the
// original type.
void ExpectRoundTrip(const CComVariant& value, const char* what) {
    SCOPED_TRACE(what);
    Variant first;
    // A failed ASSERT leaves only this helper, so the calling test goes on to its next value.
    ASSERT_EQ(EncodeVariant(value.Get(), &first), S_OK);
    CComVariant decoded;
    ASSERT_EQ(DecodeVariant(first, decoded.put()), S_OK);
    EXPECT_EQ(decoded.Type(), value.Type());
    Variant second;
    ASSERT_EQ(EncodeVariant(decoded.Get(), &second), S_OK);
    EXPECT_TRUE(MessageDifferencer::Equals(first, second)) << first.DebugString() << second.DebugString();
}

TEST(VariantCodec, EveryValueTypeOfTheTagDataRoundTrips) {
    ExpectRoundTrip(CComVariant(), "empty");
    ExpectRoundTrip(Scalar(VT_NULL, 0), "null");
    ExpectRoundTrip(CComVariant(LONG{-123456}), "i4");
    ExpectRoundTrip(Scalar(VT_I2, -7), "i2");
    ExpectRoundTrip(Scalar(VT_UI1, 200), "ui1");
    // Above the LONG maximum: a signed 32-bit reading would give -16.
    ExpectRoundTrip(Scalar(VT_UI4, 0xFFFFFFF0), "ui4");
    ExpectRoundTrip(Scalar(VT_I8, -(1LL << 40)), "i8");
    ExpectRoundTrip(Scalar(VT_ERROR, static_cast<LONG>(0x80004005)), "error");
    ExpectRoundTrip(CComVariant(1450.25), "r8");
    ExpectRoundTrip(Real(VT_R4, 0.5), "r4");
    ExpectRoundTrip(Real(VT_DATE, 45000.75), "date");
    ExpectRoundTrip(CComVariant(true), "bool true");
    ExpectRoundTrip(CComVariant(false), "bool false");
    ExpectRoundTrip(CComVariant(L"m\u00b3/h \u2013 night"), "bstr beyond ASCII");
    ExpectRoundTrip(CComVariant(std::wstring_view()), "empty bstr");
    ExpectRoundTrip(Texts({L"Motor1.Speed", L"Valve3.Open"}), "list of strings");
    ExpectRoundTrip(List({CComVariant(LONG{1}), CComVariant(L"two"), CComVariant(3.0)}), "list of variants");
    ExpectRoundTrip(List({}), "empty list");
    ExpectRoundTrip(Table({{CComVariant(L"Description"), CComVariant(L"Speed")},
                           {CComVariant(L"Limit"), CComVariant(1500.0)},
                           {CComVariant(L"Alarm"), CComVariant(true)}},
                          2),
                    "table");
    ExpectRoundTrip(List({Texts({L"a", L"b"}), CComVariant(LONG{5})}), "list holding a list");
}

TEST(VariantCodec, ValuesArriveAsSent) {
    Variant wire;
    ASSERT_EQ(EncodeVariant(CComVariant(L"\u00c4rger").Get(), &wire), S_OK);
    // U+00C4 takes two bytes in UTF-8, C3 84. The escape ends before r, which is no hex digit; a
    // following letter from a to f would have been read as part of it.
    EXPECT_EQ(wire.text(), "\xc3\x84rger");

    ASSERT_EQ(EncodeVariant(Table({{CComVariant(L"a"), CComVariant(LONG{1})},
                                   {CComVariant(L"b"), CComVariant(LONG{2})},
                                   {CComVariant(L"c"), CComVariant(LONG{3})}},
                                  2)
                                .Get(),
                            &wire),
              S_OK);
    CComVariant decoded;
    ASSERT_EQ(DecodeVariant(wire, decoded.put()), S_OK);
    ASSERT_EQ(decoded.Type(), VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(SafeArrayGetDim(decoded.Get().parray), 2u);
    LONG upper = 0;
    ASSERT_EQ(SafeArrayGetUBound(decoded.Get().parray, 2, &upper), S_OK);
    EXPECT_EQ(upper, 2);       // three rows
    // Indices are zero-based and pair with the dimensions in order, so the first picks the column
    // and the second the row: {1, 2} is the second cell of the third row, the LONG 3.
    LONG indices[2] = {1, 2};  // column 1 of row 2
    CComVariant cell;
    ASSERT_EQ(SafeArrayGetElement(decoded.Get().parray, indices, cell.put()), S_OK);
    ASSERT_EQ(cell.Type(), VT_I4);
    EXPECT_EQ(cell.Get().lVal, 3);
}

TEST(VariantCodec, ValuesWithoutAnEncodingAreRefused) {
    LONG target = 0;
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_BYREF | VT_I4;
    byReference.plVal = &target;
    const struct {
        const char* what;
        VARIANT value;
    } cases[] = {
        {"interface",
         [] {
             VARIANT v;
             VariantInit(&v);
             v.vt = VT_UNKNOWN;
             v.punkVal = nullptr;
             return v;
         }()},
        {"by reference", byReference},
        {"currency",
         [] {
             VARIANT v;
             VariantInit(&v);
             v.vt = VT_CY;
             return v;
         }()},
        {"null array",
         [] {
             VARIANT v;
             VariantInit(&v);
             v.vt = VT_ARRAY | VT_I4;
             v.parray = nullptr;
             return v;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Variant wire;
        // Starts from a non-zero type, so the zero below shows that the refusal cleared the
        // message.
        wire.set_vt(99);
        EXPECT_EQ(EncodeVariant(c.value, &wire), kUnrepresentableValue);
        EXPECT_EQ(wire.vt(), 0u) << "a refused value leaves an empty message";
    }
    // An interface inside a list is refused as well.
    CComVariant list = List({CComVariant(LONG{1}), CComVariant(static_cast<IUnknown*>(nullptr))});
    Variant wire;
    // The first element can be encoded, so the refusal of the second has to reach the caller as
    // the result for the whole list.
    EXPECT_EQ(EncodeVariant(list.Get(), &wire), kUnrepresentableValue);
}

TEST(VariantCodec, MalformedMessagesAreRefused) {
    auto bounds = [](Variant* v, std::vector<uint32_t> counts) {
        for (uint32_t count : counts) {
            v->mutable_array()->add_bounds()->set_count(count);
        }
    };
    std::vector<std::pair<const char*, Variant>> cases;
    {
        Variant v;
        v.set_vt(VT_UNKNOWN);
        cases.emplace_back("interface type", v);
    }
    {
        Variant v;
        // VARTYPE has 16 bits; narrowing before the check would turn this into 0x2345.
        v.set_vt(0x12345);
        cases.emplace_back("type past 16 bits", v);
    }
    {
        Variant v;
        v.set_vt(VT_ARRAY | VT_I4);
        bounds(&v, {3});
        v.mutable_array()->add_elements()->set_vt(VT_I4);
        cases.emplace_back("fewer elements than the bounds say", v);
    }
    {
        Variant v;
        v.set_vt(VT_ARRAY | VT_I4);
        // Three bounds of 1 multiply to the one element present, so the count agrees and only the
        // number of dimensions is wrong.
        bounds(&v, {1, 1, 1});
        v.mutable_array()->add_elements()->set_vt(VT_I4);
        cases.emplace_back("three dimensions", v);
    }
    {
        Variant v;
        v.set_vt(VT_ARRAY | VT_I4);
        cases.emplace_back("no bounds", v);
    }
    {
        Variant v;
        v.set_vt(VT_ARRAY | VT_BSTR);
        bounds(&v, {1});
        v.mutable_array()->add_elements()->set_vt(VT_I4);
        cases.emplace_back("element of another type than the array's", v);
    }
    {
        Variant v;
        v.set_vt(VT_ARRAY | VT_EMPTY);
        bounds(&v, {1});
        // A default element has vt 0, which is VT_EMPTY and matches the array's element type, so a
        // type comparison alone would let it pass.
        v.mutable_array()->add_elements();
        cases.emplace_back("array of empty", v);
    }
    {
        Variant v;
        Variant* at = &v;
        // With the limit at 8, depth runs from 0 to 9 and builds ten arrays, each holding the next
        // as its single element. The pointer walks through messages owned by v, so nothing is
        // freed here.
        for (int depth = 0; depth <= kMaxVariantDepth + 1; ++depth) {
            at->set_vt(VT_ARRAY | VT_VARIANT);
            at->mutable_array()->add_bounds()->set_count(1);
            at = at->mutable_array()->add_elements();
        }
        at->set_vt(VT_I4);
        cases.emplace_back("nested too deep", v);
    }
    for (const auto& [what, wire] : cases) {
        SCOPED_TRACE(what);
        // Starts as an integer, so VT_EMPTY afterwards is not just the default-constructed state.
        CComVariant decoded(LONG{7});
        EXPECT_EQ(DecodeVariant(wire, decoded.put()), kUnrepresentableValue);
        EXPECT_EQ(decoded.Type(), VT_EMPTY);
    }
}

}  // namespace
}  // namespace ttmx::plant
