#include "core/server_prefix.h"

#include <gtest/gtest.h>

#include <string>

#include "comkit/bstr.h"

namespace ttmx {
namespace {

TEST(ServerPrefix, EqualsNoCaseAnswersAsTheTableOrderDoes) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool equal;
    };
    const Case cases[] = {
        {L"Plant7::", L"plant7::", true},
        {L"Plant7::", L"Plant7::", true},
        {L"", L"", true},
        {L"\u00C4hre::", L"\u00E4HRE::", true},  // another letter than A to Z
        {L"Plant7::", L"Plant8::", false},
        {L"Plant7::", L"Plant7:", false},
        {L"Plant7::", L"", false},
        {L"Boiler-1::", L"Boiler1::", false},  // a hyphen counts, though only after the letters
        {L"Boiler-1::", L"Boiler'1::", false},
        {L"\u00C4hre::", L"Ahre::", false},
        {L"Plant\u00C47::", L"plant\u00E48::", false},  // a later difference after another case
    };
    for (const Case& c : cases) {
        comkit::CComBSTR a(c.a), b(c.b);
        EXPECT_EQ(EqualsNoCase(a, a.Length(), b, b.Length()), c.equal) << std::wstring(c.a) << " / " << c.b;
        EXPECT_EQ(EqualsNoCase(a, a.Length(), b.Get()), c.equal) << std::wstring(c.a) << " / " << c.b;
        EXPECT_EQ(CompareNoCase(a, b) == 0, c.equal) << std::wstring(c.a) << " / " << c.b;
    }
}

// Against a BSTR, the answer is the counted one also where the BSTR's first character is a null
// and when it is null.
TEST(ServerPrefix, EqualsNoCaseOfABstrCountsItWhenItsFirstCharacterIsANull) {
    const comkit::CComBSTR leadingNull(3u, L"\0P:"), same(3u, L"\0p:"), other(L"QP:"), none;
    EXPECT_EQ(EqualsNoCase(same, same.Length(), leadingNull.Get()),
              EqualsNoCase(same, same.Length(), leadingNull, leadingNull.Length()));
    EXPECT_EQ(EqualsNoCase(other, other.Length(), leadingNull.Get()),
              EqualsNoCase(other, other.Length(), leadingNull, leadingNull.Length()));
    EXPECT_FALSE(EqualsNoCase(other, other.Length(), leadingNull.Get()));
    EXPECT_TRUE(EqualsNoCase(L"", 0, none.Get()));
    EXPECT_FALSE(EqualsNoCase(other, other.Length(), none.Get()));
}

// Where the platform's collation decides (it may ignore some characters), EqualsNoCase gives its
// answer, whatever it is.
TEST(ServerPrefix, EqualsNoCaseLeavesTextThatIsNotPlainToThePlatform) {
    const wchar_t* const pairs[][2] = {
        {L"Plant7::",
         L"Plant\x01"
         L"7::"},
        {L"Local::",
         L"Lo\x7F"
         L"cal::"},
        {L"Plant7::", L"Plant-7::"},
        {L"Local::", L"LOCAL\u00AD::"},
        {L"Boiler'1::", L"Boiler1::"},
        {L"\u00C4hre::", L"\u00E4hre\u200B::"},
        // Plain first characters that differ, and text after them that is not plain.
        {L"Plant-7::", L"Local::"},
        {L"P\u0301lant7::", L"Local::"},
        {L"Q\x01", L"Plant7::"},
        {L"-Plant7::", L"Plant7::"},
        {L"\u00C4hre::", L"Ahre::"},
    };
    for (const auto& pair : pairs) {
        comkit::CComBSTR a(pair[0]), b(pair[1]);
        EXPECT_EQ(EqualsNoCase(a, a.Length(), b, b.Length()), CompareNoCase(a, b) == 0)
            << std::wstring(pair[0]) << " / " << pair[1];
        EXPECT_EQ(EqualsNoCase(b, b.Length(), a, a.Length()), CompareNoCase(b, a) == 0)
            << std::wstring(pair[1]) << " / " << pair[0];
        EXPECT_EQ(EqualsNoCase(a, a.Length(), b.Get()), CompareNoCase(a, b) == 0)
            << std::wstring(pair[0]) << " / " << pair[1];
    }
}

TEST(ServerPrefix, CountedKeywordIsTheWholeTextInEitherCaseOfAToZ) {
    struct Case {
        const wchar_t* text;
        bool isLocalHost;
    };
    // The keyword has 11 characters, so the unequal texts (10, 12, 8 and 0) already fail on the
    // length; only the two equal ones run through the folding loop.
    const Case cases[] = {{L"localhost::", true},   {L"LocalHost::", true}, {L"localhost:", false},
                          {L"localhost::x", false}, {L"@local::", false},   {L"", false}};
    for (const Case& c : cases) {
        comkit::CComBSTR text(c.text);
        EXPECT_EQ(EqualsIgnoringAsciiCase(text, text.Length(), kLocalHostPrefix), c.isLocalHost)
            << std::wstring(c.text);
    }
}

TEST(ServerPrefix, ServerPrefixIsTheNameWithTheSeparator) {
    comkit::CComBSTR prefix;
    // Only the first 6 characters count: the length, not a terminator, ends the name.
    prefix.Attach(MakeServerPrefix(L"Plant7 and more", 6));
    EXPECT_EQ(prefix.View(), L"Plant7::");
    // An empty name still gives a string, the bare separator; null is kept for a failed
    // allocation.
    prefix.Attach(MakeServerPrefix(L"", 0));
    EXPECT_EQ(prefix.View(), L"::");
}

}  // namespace
}  // namespace ttmx
