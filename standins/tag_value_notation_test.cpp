/*
 * Checks the value notation in both directions: values are formatted, parsed back and compared,
 * and malformed or out-of-range texts must be refused. Failure cases start from a value of 99, so
 * a refused parse that still wrote to its output would show. The number helpers are also called
 * directly, for rules that apply outside tag values.
 */
#include "standins/tag_value_notation.h"

#include <gtest/gtest.h>

#include <string>

namespace ttmx::standins {
namespace {

// The same type and value (strings by their characters).
bool SameValue(const VARIANT& a, const VARIANT& b) {
    // With equal types settled first, the switch on a.vt picks the union member that is valid in
    // both values.
    if (a.vt != b.vt) {
        return false;
    }
    switch (a.vt) {
        case VT_I4:
            return a.lVal == b.lVal;
        case VT_R8:
            return a.dblVal == b.dblVal;
        case VT_BOOL:
            return a.boolVal == b.boolVal;
        case VT_BSTR:
            return std::wstring_view(a.bstrVal, SysStringLen(a.bstrVal)) ==
                   std::wstring_view(b.bstrVal, SysStringLen(b.bstrVal));
        default:
            // Two empty values are equal; types without a notation never are.
            return a.vt == VT_EMPTY;
    }
}

TEST(TagValueNotationTest, WritesWhatItReads) {
    // FormatNumber starts at six digits and adds more only when needed: 8.2 reads back at once,
    // while 1450.123456789 first gives 1450.12 and needs 13.
    const struct {
        comkit::CComVariant value;
        const wchar_t* text;
    } cases[] = {
        {comkit::CComVariant(LONG{-7}), L"i4:-7"},
        {comkit::CComVariant(1450.0), L"r8:1450"},
        {comkit::CComVariant(12.5), L"r8:12.5"},
        {comkit::CComVariant(8.2), L"r8:8.2"},
        {comkit::CComVariant(1450.123456789), L"r8:1450.123456789"},
        {comkit::CComVariant(1e20), L"r8:1e+20"},
        {comkit::CComVariant(-0.000125), L"r8:-0.000125"},
        {comkit::CComVariant(true), L"bool:true"},
        {comkit::CComVariant(false), L"bool:false"},
        {comkit::CComVariant(L"Main \"A\" pump: on"), L"bstr:Main \"A\" pump: on"},
        {comkit::CComVariant(L""), L"bstr:"},
        {comkit::CComVariant(), L"empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(FormatTagValue(c.value.Get()), std::wstring(c.text));
        // Starts as a VT_I4 so that the "empty" case passes only if the parse really resets the
        // value.
        comkit::CComVariant read(LONG{99});
        ASSERT_TRUE(ParseTagValue(c.text, &read));
        EXPECT_TRUE(SameValue(read.Get(), c.value.Get()));
    }
}

TEST(TagValueNotationTest, EveryNumberReadsBackExactly) {
    // 0.1 + 0.2 needs all 17 digits. The largest double rounds at 16 digits to
    // 1.797693134862316e+308, which ParseNumber refuses as out of range, so the loop goes on to
    // 17. The smallest denormal is taken although wcstod may report ERANGE, because its result is
    // not zero.
    for (double number : {1.0 / 3.0, 0.1 + 0.2, -2.5e-300, 1.7976931348623157e308, 4.9e-324}) {
        const std::optional<std::wstring> text = FormatTagValue(comkit::CComVariant(number).Get());
        ASSERT_TRUE(text);
        comkit::CComVariant read;
        ASSERT_TRUE(ParseTagValue(*text, &read)) << *text;
        EXPECT_EQ(read.Get().dblVal, number) << *text;
    }
}

TEST(TagValueNotationTest, RejectsTextOutsideTheNotation) {
    // Kinds match by exact prefix, so "bstr" without its colon and "I4:1" fit none, and "empty"
    // must be the whole text.
    for (const wchar_t* text : {L"", L"i4:", L"i4:12x", L"i4: 5x", L"r8:", L"r8:1.5.2", L"bool:yes",
                                L"bool:True", L"bstr", L"I4:1", L"EMPTY", L"empty:", L"vt:3"}) {
        comkit::CComVariant value(LONG{99});
        EXPECT_FALSE(ParseTagValue(text, &value)) << testing::PrintToString(std::wstring(text));
        EXPECT_EQ(value.Get().lVal, 99) << "a value that cannot be read leaves the old one";
    }

    comkit::CComVariant date;
    date.put()->vt = VT_DATE;
    EXPECT_FALSE(FormatTagValue(date.Get()));
    VARIANT nullText;
    VariantInit(&nullText);
    nullText.vt = VT_BSTR;
    nullText.bstrVal = nullptr;
    EXPECT_EQ(FormatTagValue(nullText), std::wstring(L"bstr:"));

    LONG integer = 0;
    double number = 0;
    EXPECT_TRUE(ParseInteger(L"-12", &integer));
    EXPECT_EQ(integer, -12);
    EXPECT_TRUE(ParseNumber(L"45001.25", &number));
    EXPECT_EQ(number, 45001.25);
    EXPECT_FALSE(ParseInteger(L"1.5", &integer));
    // wcstod stops at the trailing blank, so the end pointer is not at the terminator and the text
    // is refused.
    EXPECT_FALSE(ParseNumber(L"1.5 ", &number));
}

// Numbers the notation cannot hold are refused, not wrapped or rounded to another number; the
// same text reads the same on every platform (LONG is 32 bits everywhere).
TEST(TagValueNotationTest, RefusesNumbersItCannotHold) {
    // The explicit length keeps the characters after the NUL; built from the pointer alone, the
    // string would be "i4:5", which is valid.
    const std::wstring embeddedNul(L"i4:5\0 77", 8);
    // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits. The twenty nines are refused at the
    // tenth digit, long before the 64-bit magnitude could overflow.
    for (const std::wstring& text :
         {std::wstring(L"i4:2147483648"), std::wstring(L"i4:-2147483649"), std::wstring(L"i4:4294967297"),
          std::wstring(L"i4:99999999999999999999"), std::wstring(L"i4:-"), std::wstring(L"i4:+"),
          std::wstring(L"i4: 5"), embeddedNul, std::wstring(L"r8:1e999"), std::wstring(L"r8:-1e999"),
          std::wstring(L"r8:1e-400"), std::wstring(L"r8: 1"), std::wstring(L"r8:1\0", 5)}) {
        comkit::CComVariant value(LONG{99});
        EXPECT_FALSE(ParseTagValue(text, &value)) << testing::PrintToString(text);
        EXPECT_EQ(value.Get().lVal, 99);
    }
    // The negative limit is one larger in magnitude than the positive one, so both ends of LONG's
    // range are read.
    const struct {
        const wchar_t* text;
        LONG value;
    } limits[] = {{L"2147483647", 2147483647}, {L"-2147483648", -2147483647 - 1}, {L"+7", 7}, {L"-0", 0}};
    for (const auto& c : limits) {
        LONG integer = 99;
        EXPECT_TRUE(ParseInteger(c.text, &integer)) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(integer, c.value);
    }
    double number = 0;
    EXPECT_TRUE(ParseNumber(L"4.9406564584124654e-324", &number)) << "a denormal keeps its value";
    EXPECT_EQ(number, 4.9406564584124654e-324);
    // Written out, infinity is a valid reading without a range error, unlike 1e999, which
    // overflows to it.
    EXPECT_TRUE(ParseNumber(L"inf", &number));
}

}  // namespace
}  // namespace ttmx::standins
