/*
 * Pins the exact text of the helpers in program_text: UTF-8 in both directions, and the report
 * forms of result codes and values.
 */
#include "standins/program_text.h"

#include <gtest/gtest.h>

#include <string>

#include "comkit/variant.h"
#include "standins/fake_generic_proxy.h"

namespace ttmx::standins {
namespace {

TEST(ProgramTextTest, Utf8RoundTripsEveryCodePoint) {
    const struct {
        const wchar_t* wide;
        const char* utf8;
    } cases[] = {
        {L"Plant7::Motor1", "Plant7::Motor1"},
        {L"\u00C4 \u20AC", "\xC3\x84 \xE2\x82\xAC"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},  // a surrogate pair where wide text is UTF-16
        {L"", ""},
    };
    // Each row is converted both ways, so an error in one direction cannot be hidden by the same
    // error in the other.
    for (const auto& c : cases) {
        EXPECT_EQ(ToUtf8(c.wide), c.utf8);
        EXPECT_EQ(FromUtf8(c.utf8), c.wide);
    }
    // A byte that starts no valid sequence, and a sequence cut short, stand for themselves.
    EXPECT_EQ(FromUtf8("a\xFF"), L"a\u00FF");
    // The lead byte announces one more byte, but the text ends there.
    EXPECT_EQ(FromUtf8("\xC3"), L"\u00C3");
    EXPECT_EQ(FromUtf8("\xE2\x82z"), L"\u00E2\u0082z");
}

TEST(ProgramTextTest, ResultsAndValuesAsTheReportShowsThem) {
    EXPECT_EQ(FormatResult(S_OK), L"0x00000000 S_OK");
    EXPECT_EQ(FormatResult(E_FAIL), L"0x80004005 E_FAIL");
    EXPECT_EQ(FormatResult(kHostUnreachable), L"0x800706BA RPC server unavailable");
    // A code without an entry in the name table shows its hexadecimal form alone, with no trailing
    // blank.
    EXPECT_EQ(FormatResult(static_cast<HRESULT>(0x80070005L)), L"0x80070005");

    EXPECT_EQ(FormatValue(comkit::CComVariant(1450.0).Get()), L"r8:1450");
    comkit::CComVariant date;
    // Setting the type alone is enough, because the fallback prints just the type number, and
    // VT_DATE is 7.
    date.put()->vt = VT_DATE;
    EXPECT_EQ(FormatValue(date.Get()), L"vt:7");
}

}  // namespace
}  // namespace ttmx::standins
