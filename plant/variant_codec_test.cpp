/*
 * Checks that a VARIANT survives the trip into the protobuf message Variant and back, and that
 * whatever cannot make the trip is refused with a definite HRESULT. Small builders make the
 * inputs: some fill a VARIANT, others fill the wire message by hand, so that the decoder meets
 * messages no honest encoder would send. Good values run through ExpectRoundTrip; a few are also
 * compared with literals. Two failures are kept apart: kValueOutOfRange for a number or bound too
 * large or small for its type, kUnrepresentableValue for a type, shape or text that has no valid
 * form.
 */
#include "plant/variant_codec.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "comkit/variant.h"

namespace ttmx::plant {
namespace {

using comkit::CComVariant;
using google::protobuf::util::MessageDifferencer;

// Writes through llVal, the widest integer of the union, so one helper serves the integer types.
// On a little-endian machine the narrower member is the low bytes: -7 as VT_I2 is stored as
// 0xFFFFFFFFFFFFFFF9 and read back through iVal as 0xFFF9, again -7.
CComVariant Scalar(VARTYPE vt, LONGLONG bits) {
    CComVariant value;
    VARIANT* raw = value.put();
    raw->vt = vt;
    raw->llVal = bits;
    return value;
}

// Scalar cannot serve here, because a FLOAT has another bit pattern than the double of the same
// value and must be converted. VT_DATE takes the dblVal branch, as a DATE is a double.
CComVariant Real(VARTYPE vt, double number) {
    CComVariant value;
    VARIANT* raw = value.put();
    raw->vt = vt;
    if (vt == VT_R4) {
        raw->fltVal = static_cast<FLOAT>(number);
    } else {
        raw->dblVal = number;
    }
    return value;
}

CComVariant List(std::vector<CComVariant> items) {
    CComVariant value;
    // EXPECT and not ASSERT, here and in the other builders: a fatal assertion returns without a
    // value, which a function with a result cannot do.
    EXPECT_EQ(comkit::MakeVariantList(items, value.put()), S_OK);
    return value;
}

CComVariant Texts(std::vector<std::wstring> items) {
    CComVariant value;
    EXPECT_EQ(comkit::MakeTextList(items, value.put()), S_OK);
    return value;
}

// Rows come outermost in the argument, but in the decoded array dimension 1 runs over the columns
// and dimension 2 over the rows, as ValuesArriveAsSent finds.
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
    // A failed ASSERT leaves only this helper, so the caller still goes on to its remaining
    // values.
    ASSERT_EQ(EncodeVariant(value.Get(), &first), S_OK);
    CComVariant decoded;
    ASSERT_EQ(DecodeVariant(first, decoded.put()), S_OK);
    // The type is compared with the original directly. Comparing the two messages alone would miss
    // a change that the encoder makes the same way both times.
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
    // Above 2^31, so reading it as signed would give -16.
    ExpectRoundTrip(Scalar(VT_UI4, 0xFFFFFFF0), "ui4");
    // Needs more than 32 bits: the low half of -2^40 is all zero, so a cut to 32 bits would show
    // as 0.
    ExpectRoundTrip(Scalar(VT_I8, -(1LL << 40)), "i8");
    // The cast makes the code negative, -2147467259, as an SCODE is signed; it is then
    // sign-extended into llVal.
    ExpectRoundTrip(Scalar(VT_ERROR, static_cast<LONG>(0x80004005)), "error");
    ExpectRoundTrip(CComVariant(1450.25), "r8");
    ExpectRoundTrip(Real(VT_R4, 0.5), "r4");
    ExpectRoundTrip(Real(VT_DATE, 45000.75), "date");
    ExpectRoundTrip(CComVariant(true), "bool true");
    ExpectRoundTrip(CComVariant(false), "bool false");
    ExpectRoundTrip(CComVariant(L"m\u00b3/h \u2013 night"), "bstr beyond ASCII");
    ExpectRoundTrip(CComVariant(std::wstring_view()), "empty bstr");
    ExpectRoundTrip(Texts({L"Motor1.Speed", L"Valve3.Open"}), "list of strings");
    // Three element types in one array: each element has to carry its own type.
    ExpectRoundTrip(List({CComVariant(LONG{1}), CComVariant(L"two"), CComVariant(3.0)}), "list of variants");
    ExpectRoundTrip(List({}), "empty list");
    ExpectRoundTrip(Table({{CComVariant(L"Description"), CComVariant(L"Speed")},
                           {CComVariant(L"Limit"), CComVariant(1500.0)},
                           {CComVariant(L"Alarm"), CComVariant(true)}},
                          2),
                    "table");
    // An array as an element makes the codec recurse; MalformedMessagesAreRefused checks where the
    // nesting ends.
    ExpectRoundTrip(List({Texts({L"a", L"b"}), CComVariant(LONG{5})}), "list holding a list");
}

// Compares with literals, which a round trip cannot replace: rows and columns swapped in both
// directions would come back looking right.
TEST(VariantCodec, ValuesArriveAsSent) {
    Variant wire;
    ASSERT_EQ(EncodeVariant(CComVariant(L"\u00c4rger").Get(), &wire), S_OK);
    // U+00C4 is the two bytes C3 84 in UTF-8. The hex escape ends at 'r' because that is no hex
    // digit.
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
    // Fatal, because parray means something only when the type has VT_ARRAY.
    ASSERT_EQ(decoded.Type(), VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(SafeArrayGetDim(decoded.Get().parray), 2u);
    LONG upper = 0;
    // SafeArray dimensions are numbered from 1, and an upper bound is the last index, not the
    // count.
    ASSERT_EQ(SafeArrayGetUBound(decoded.Get().parray, 2, &upper), S_OK);
    EXPECT_EQ(upper, 2);       // three rows
    LONG indices[2] = {1, 2};  // column 1 of row 2
    CComVariant cell;
    ASSERT_EQ(SafeArrayGetElement(decoded.Get().parray, indices, cell.put()), S_OK);
    ASSERT_EQ(cell.Type(), VT_I4);
    // Row 2 is {"c", 3}, so its column 1 holds 3; swapped indices would ask for column 2, which
    // does not exist.
    EXPECT_EQ(cell.Get().lVal, 3);
}

TEST(VariantCodec, ValuesWithoutAnEncodingAreRefused) {
    LONG target = 0;
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_BYREF | VT_I4;
    byReference.plVal = &target;
    // These VARIANTs own nothing: their pointers are null or lead to a local variable, so none
    // needs clearing.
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
             // The element type VT_I4 is one the codec carries; only the missing array is at
             // fault.
             v.parray = nullptr;
             return v;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Variant wire;
        // Without a value set beforehand, the check for 0 below would also pass if the encoder had
        // left the message alone.
        wire.set_vt(99);
        EXPECT_EQ(EncodeVariant(c.value, &wire), kUnrepresentableValue);
        EXPECT_EQ(wire.vt(), 0u) << "a refused value leaves an empty message";
    }
    // An interface inside a list is refused as well.
    CComVariant list = List({CComVariant(LONG{1}), CComVariant(static_cast<IUnknown*>(nullptr))});
    Variant wire;
    EXPECT_EQ(EncodeVariant(list.Get(), &wire), kUnrepresentableValue);
}

TEST(VariantCodec, MalformedMessagesAreRefused) {
    // Sets only the counts, one bound per count; each lower bound keeps the protobuf default of 0.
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
        // A VARTYPE has 16 bits. Cut to that size this would become 0x2345, so the check has to
        // come before any narrowing.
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
        // 1 x 1 x 1 matches the single element, which leaves the number of dimensions as the only
        // thing wrong.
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
        // Count and elements agree, so the refusal can come only from the type mismatch.
        bounds(&v, {1});
        v.mutable_array()->add_elements()->set_vt(VT_I4);
        cases.emplace_back("element of another type than the array's", v);
    }
    {
        Variant v;
        v.set_vt(VT_ARRAY | VT_EMPTY);
        bounds(&v, {1});
        // The element's type stays at its default 0, which is VT_EMPTY and so matches the array;
        // the array type itself is what gets refused.
        v.mutable_array()->add_elements();
        cases.emplace_back("array of empty", v);
    }
    {
        Variant v;
        Variant* at = &v;
        // Runs kMaxVariantDepth + 2 times, each pass wrapping one more array of a single element;
        // with a limit of 2 it would build four arrays. The pointer walks down inside v, which
        // owns every level, and v is copied into the cases only once it is complete.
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
        // Starts with a value so that VT_EMPTY afterwards is a result and not just the initial
        // state.
        CComVariant decoded(LONG{7});
        EXPECT_EQ(DecodeVariant(wire, decoded.put()), kUnrepresentableValue);
        EXPECT_EQ(decoded.Type(), VT_EMPTY);
    }
}


// A vector of VT_I4 over [lower, lower + count - 1], made as any caller makes one.
CComVariant Vector(LONG lower, ULONG count) {
    CComVariant value;
    VARIANT* raw = value.put();
    raw->vt = VT_ARRAY | VT_I4;
    raw->parray = SafeArrayCreateVector(VT_I4, lower, count);
    EXPECT_NE(raw->parray, nullptr);
    return value;
}

// The number of elements is separate from the declared count, so a message can claim 2^32 elements
// and hold none. The 64-bit parameters let bounds through that no LONG or ULONG could hold.
Variant WireVector(int64_t lower, uint64_t count, int elements) {
    Variant wire;
    wire.set_vt(VT_ARRAY | VT_I4);
    VariantArray::Bound* bound = wire.mutable_array()->add_bounds();
    bound->set_lower(lower);
    bound->set_count(count);
    for (int i = 0; i < elements; ++i) {
        wire.mutable_array()->add_elements()->set_vt(VT_I4);
    }
    return wire;
}

// A dimension is carried when both its bounds are 32-bit signed integers; computed in 64 bits, so
// neither the encoder nor the decoder wraps at the edges.
TEST(VariantCodec, ArrayBoundsAtTheLimits) {
    constexpr LONG kMin = std::numeric_limits<LONG>::min();
    constexpr LONG kMax = std::numeric_limits<LONG>::max();
    // The upper bound is lower + count - 1. With kMax and count 0 it is 2^31 - 2, which fits; with
    // kMax and count 2 it is 2^31, one too many; with kMin and count 0 it is -2^31 - 1, one too
    // few. An empty array is therefore refused only at the very bottom.
    const struct {
        LONG lower;
        ULONG count;
        HRESULT hr;
    } cases[] = {
        {kMax, 1, S_OK},  {kMin, 1, S_OK},  {kMax, 0, S_OK},  {-5, 3, S_OK},
        {kMax, 2, kValueOutOfRange},  // upper bound past 2^31 - 1
        {kMin, 0, kValueOutOfRange},  // upper bound below -2^31
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lower) + " x " + std::to_string(c.count));
        const CComVariant value = Vector(c.lower, c.count);
        Variant wire;
        ASSERT_EQ(EncodeVariant(value.Get(), &wire), c.hr);
        // The decoder judges the same bounds the same way.
        Variant sent = WireVector(c.lower, c.count, static_cast<int>(c.count));
        CComVariant decoded;
        ASSERT_EQ(DecodeVariant(sent, decoded.put()), c.hr);
        if (c.hr == S_OK) {
            ExpectRoundTrip(value, "within the limits");
            LONG lower = 0;
            ASSERT_EQ(SafeArrayGetLBound(decoded.Get().parray, 1, &lower), S_OK);
            EXPECT_EQ(lower, c.lower);
            // A vector has one dimension, so entry 0 is the whole shape.
            EXPECT_EQ(decoded.Get().parray->rgsabound[0].cElements, c.count);
        }
    }
    // Bounds that only the wire's 64-bit fields can hold are refused, never truncated.
    const struct {
        const char* what;
        Variant wire;
        HRESULT hr;
    } wireOnly[] = {
        {"lower bound 2^31", WireVector(int64_t{1} << 31, 1, 1), kValueOutOfRange},
        {"lower bound below -2^31", WireVector(-(int64_t{1} << 31) - 1, 0, 0), kValueOutOfRange},
        {"count 2^32", WireVector(0, uint64_t{1} << 32, 0), kValueOutOfRange},
        {"count 2^32 + 1 at -2^31", WireVector(kMin, (uint64_t{1} << 32) + 1, 1), kValueOutOfRange},
    };
    for (const auto& c : wireOnly) {
        SCOPED_TRACE(c.what);
        CComVariant decoded(LONG{7});
        EXPECT_EQ(DecodeVariant(c.wire, decoded.put()), c.hr);
        EXPECT_EQ(decoded.Type(), VT_EMPTY);
    }
    // Two dimensions whose counts multiply past 64 bits, with one element.
    Variant huge = WireVector(kMin, 0xFFFFFFFF, 1);
    *huge.mutable_array()->add_bounds() = huge.array().bounds(0);
    // Each dimension is valid alone, with upper bound -2^31 + 0xFFFFFFFF - 1 = 2^31 - 2, so the
    // answer is not kValueOutOfRange. The product of the counts is what fails to match; in 32-bit
    // arithmetic it would wrap to 1 and agree with the one element.
    CComVariant decoded;
    EXPECT_EQ(DecodeVariant(huge, decoded.put()), kUnrepresentableValue);
}

TEST(VariantCodec, NumbersOutsideTheirTypeAreRefusedNotWrapped) {
    auto integer = [](VARTYPE vt, int64_t value) {
        Variant wire;
        wire.set_vt(vt);
        wire.set_integer(value);
        return wire;
    };
    // VT_R4 travels as a double and is accepted only if a FLOAT holds exactly that value. 0.5 and
    // infinity do; 0.1 would be rounded, 1e300 would overflow and the smallest double would become
    // 0.
    auto real = [](VARTYPE vt, double value) {
        Variant wire;
        wire.set_vt(vt);
        wire.set_real(value);
        return wire;
    };
    // Several refused integers would wrap to a plausible value: 128 to -128 as VT_I1, 65536 to 0
    // as VT_UI2, 2^32 + 1 to 1 as VT_INT, 65535 to -1, the usual true, as VT_BOOL. VT_UI8 shares
    // the signed field, so -1 there stands for 2^64 - 1.
    const struct {
        const char* what;
        Variant wire;
        HRESULT hr;
    } cases[] = {
        {"i1 -128", integer(VT_I1, -128), S_OK},
        {"i1 128", integer(VT_I1, 128), kValueOutOfRange},
        {"ui1 -1", integer(VT_UI1, -1), kValueOutOfRange},
        {"i2 -32769", integer(VT_I2, -32769), kValueOutOfRange},
        {"ui2 65536", integer(VT_UI2, 65536), kValueOutOfRange},
        {"i4 2^31", integer(VT_I4, int64_t{1} << 31), kValueOutOfRange},
        {"int 2^32 + 1", integer(VT_INT, (int64_t{1} << 32) + 1), kValueOutOfRange},
        {"error -2^31", integer(VT_ERROR, -(int64_t{1} << 31)), S_OK},
        {"ui4 2^32 - 1", integer(VT_UI4, 0xFFFFFFFF), S_OK},
        {"ui4 -1", integer(VT_UI4, -1), kValueOutOfRange},
        {"uint 2^32", integer(VT_UINT, int64_t{1} << 32), kValueOutOfRange},
        {"ui8 as its bits", integer(VT_UI8, -1), S_OK},
        {"bool as stored", integer(VT_BOOL, 1), S_OK},
        {"bool 65535", integer(VT_BOOL, 65535), kValueOutOfRange},
        {"r4 0.5", real(VT_R4, 0.5), S_OK},
        {"r4 largest", real(VT_R4, std::numeric_limits<FLOAT>::max()), S_OK},
        {"r4 infinity", real(VT_R4, std::numeric_limits<double>::infinity()), S_OK},
        {"r4 0.1", real(VT_R4, 0.1), kValueOutOfRange},
        {"r4 1e300", real(VT_R4, 1e300), kValueOutOfRange},
        {"r4 smallest double", real(VT_R4, std::numeric_limits<double>::denorm_min()), kValueOutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CComVariant decoded;
        ASSERT_EQ(DecodeVariant(c.wire, decoded.put()), c.hr);
        if (c.hr == S_OK) {
            Variant again;
            ASSERT_EQ(EncodeVariant(decoded.Get(), &again), S_OK);
            // Also shows that an accepted value is not normalised: a VT_BOOL of 1 comes back as 1,
            // not as -1.
            EXPECT_TRUE(MessageDifferencer::Equals(c.wire, again)) << again.DebugString();
        } else {
            EXPECT_EQ(decoded.Type(), VT_EMPTY);
        }
    }
    // An element out of range fails its whole array.
    Variant list = WireVector(0, 2, 0);
    *list.mutable_array()->add_elements() = integer(VT_I4, 1);
    *list.mutable_array()->add_elements() = integer(VT_I4, int64_t{1} << 40);
    // The two elements added satisfy the count of 2, so only the second value is wrong. Its low 32
    // bits are 0, and the array reports the element's own error code.
    CComVariant decoded;
    EXPECT_EQ(DecodeVariant(list, decoded.put()), kValueOutOfRange);
}

// Every string crosses as the code units it has: well-formed text as UTF-8, anything else as its
// units; NULs inside are kept.
TEST(VariantCodec, EveryStringCrossesExactly) {
    // wchar_t has 16 bits on Windows and 32 on Linux, so a character past U+FFFF is a surrogate
    // pair on one and a single unit on the other.
    const bool utf16 = sizeof(wchar_t) == 2;
    const struct {
        const char* what;
        std::wstring text;
        bool wellFormed;
    } cases[] = {
        {"NULs inside", std::wstring(L"a\0b\0", 4), true},
        {"beyond the basic plane", utf16 ? std::wstring(L"\xD83D\xDE00") : std::wstring(1, wchar_t(0x1F600)), true},
        {"lone high surrogate", std::wstring(1, wchar_t(0xD800)) + L"x", false},
        {"lone low surrogate at the end", L"x" + std::wstring(1, wchar_t(0xDFFF)), false},
        {"pair the wrong way round", std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, false},
        {"largest unit", std::wstring(1, static_cast<wchar_t>(-1)), false},
        {"unit past U+10FFFF", std::wstring(1, utf16 ? wchar_t(0xDBFF) : static_cast<wchar_t>(0x2FCFEB21)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The view carries the length, so NULs inside the text do not end it.
        const CComVariant value(std::wstring_view(c.text));
        Variant wire;
        ASSERT_EQ(EncodeVariant(value.Get(), &wire), S_OK);
        // text_units is filled only when the text has no UTF-8 form; otherwise it stays empty and
        // the text field is used.
        EXPECT_EQ(wire.text_units().empty(), c.wellFormed);
        // What the peer parses is what was sent.
        Variant parsed;
        // Goes through real bytes because protobuf can reject a string field that is not UTF-8
        // when it serialises or parses, which handing over the message in memory would not show.
        ASSERT_TRUE(parsed.ParseFromString(wire.SerializeAsString()));
        CComVariant decoded;
        ASSERT_EQ(DecodeVariant(parsed, decoded.put()), S_OK);
        ASSERT_EQ(decoded.Type(), VT_BSTR);
        // Built from pointer and length; the pointer alone would stop at the first NUL.
        EXPECT_EQ(std::wstring(decoded.Get().bstrVal, SysStringLen(decoded.Get().bstrVal)), c.text);
    }

    auto text = [](std::string utf8, std::string units) {
        Variant wire;
        wire.set_vt(VT_BSTR);
        wire.set_text(std::move(utf8));
        wire.set_text_units(std::move(units));
        return wire;
    };
    // The first three rows are byte patterns that a lax UTF-8 decoder would turn into U+0000,
    // U+D800 and U+110000. In the last row both fields are valid by themselves, and having both is
    // the error. The unit strings are given explicit lengths because they contain NULs.
    const struct {
        const char* what;
        Variant wire;
        HRESULT hr;
    } refused[] = {
        {"overlong NUL", text("\xC0\x80", ""), kUnrepresentableValue},
        {"encoded surrogate", text("\xED\xA0\x80", ""), kUnrepresentableValue},
        {"past U+10FFFF", text("\xF4\x90\x80\x80", ""), kUnrepresentableValue},
        {"cut sequence", text("a\xE2\x82", ""), kUnrepresentableValue},
        {"units not a multiple of four", text("", std::string("\x41\0\0", 3)), kUnrepresentableValue},
        {"text and units both", text("a", std::string("\x41\0\0\0", 4)), kUnrepresentableValue},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        CComVariant decoded(LONG{7});
        EXPECT_EQ(DecodeVariant(c.wire, decoded.put()), c.hr);
        EXPECT_EQ(decoded.Type(), VT_EMPTY);
    }
}

}  // namespace
}  // namespace ttmx::plant
