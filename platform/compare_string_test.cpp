// Case-insensitive string comparison, against the platform API.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

// Runs tables of string pairs through CompareStringW and a few through _wcsicmp, checking sign,
// ties and failure. The CompareString tests use this wrapper, which fixes the invariant locale and
// NORM_IGNORECASE; only the test in which letter case counts calls the API directly. A length of
// -1 means the text runs to its terminator. The API answers 1, 2 or 3 for less, equal and greater
// and keeps 0 for failure, so results are compared with the CSTR_ names and not with zero.
int Compare(const wchar_t* a, const wchar_t* b, int lengthA = -1, int lengthB = -1) {
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a, lengthA, b, lengthB);
}

TEST(CompareString, LetterCaseDoesNotMatter) {
    const wchar_t* pairs[][2] = {
        {L"abc", L"ABC"}, {L"Server_A", L"sERVER_a"}, {L"PLANT7::Tag", L"plant7::tag"}, {L"", L""}};
    for (auto& pair : pairs) {
        EXPECT_EQ(Compare(pair[0], pair[1]), CSTR_EQUAL) << pair[0];
    }
}

// The invariant comparison ignores the process's locale setting, which a host may change at any
// time under the tables that were ordered by it.
TEST(CompareString, LetterCaseOutsideAsciiIgnoresTheProcessLocale) {
    // The name is copied into a string because a later setlocale call may overwrite the buffer the
    // pointer refers to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale)) {
            continue;  // not offered here; the other one still runs
        }
        SCOPED_TRACE(locale);
        EXPECT_EQ(Compare(L"\u00C4", L"\u00E4"), CSTR_EQUAL);  // A and a with diaeresis
        EXPECT_EQ(Compare(L"Plant\u00C4::", L"PLANT\u00E4::"), CSTR_EQUAL);
        EXPECT_EQ(Compare(L"\u00C4b", L"\u00E4c"), CSTR_LESS_THAN);
    }
    // The locale belongs to the whole process, so tests that run later would inherit the last one
    // set here.
    std::setlocale(LC_ALL, before.c_str());
}

TEST(CompareString, CountsLimitTheComparedCharacters) {
    // The count of 3 cuts "abcdef" to "abc", while -1 lets the second text run to its terminator.
    EXPECT_EQ(Compare(L"abcdef", L"ABC", 3, -1), CSTR_EQUAL);
    EXPECT_EQ(Compare(L"abc", L"abcd", 3, 4), CSTR_LESS_THAN);
    EXPECT_EQ(Compare(L"abcd", L"abc", -1, 3), CSTR_GREATER_THAN);
    EXPECT_EQ(Compare(L"", L"a"), CSTR_LESS_THAN);
}

TEST(CompareString, OrdersAsciiTextLikeThePlatform) {
    // Measured against the platform: symbols before digits before letters; among the symbols
    // punctuation first, then + < = >; hyphen and apostrophe count only when all else is equal.
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int expected;
    };
    // Hyphen rows show two passes. "a-c" against "ab" is greater because c follows b once the
    // hyphen is left out. "a-b" against "ab" ties at first, and only then does the hyphen make it
    // greater. Digits go one by one, so "PC2" follows "PC10".
    const Case cases[] = {
        {L"a", L"b", CSTR_LESS_THAN},
        {L"B", L"a", CSTR_GREATER_THAN},
        {L"a1", L"a2", CSTR_LESS_THAN},
        {L"9", L"a", CSTR_LESS_THAN},
        {L"_", L"1", CSTR_LESS_THAN},
        {L"Z", L"_", CSTR_GREATER_THAN},
        {L"a_b", L"ab", CSTR_LESS_THAN},
        {L"a:b", L"a1", CSTR_LESS_THAN},
        {L"a:b", L"a_b", CSTR_LESS_THAN},
        {L"a b", L"a!b", CSTR_LESS_THAN},
        {L"a.b", L"a:b", CSTR_LESS_THAN},
        {L"a@b", L"a[b", CSTR_LESS_THAN},
        {L"a_b", L"a{b", CSTR_LESS_THAN},
        {L"a~b", L"a+b", CSTR_LESS_THAN},
        {L"a+b", L"a<b", CSTR_LESS_THAN},
        {L"a=b", L"a0b", CSTR_LESS_THAN},
        {L"a-b", L"ab", CSTR_GREATER_THAN},
        {L"a-b", L"a'b", CSTR_GREATER_THAN},
        {L"a-b", L"aab", CSTR_GREATER_THAN},
        {L"a-c", L"ab", CSTR_GREATER_THAN},
        {L"-ab", L"a-b", CSTR_GREATER_THAN},
        {L"ab-", L"a-b", CSTR_LESS_THAN},
        {L"a", L"A-", CSTR_LESS_THAN},
        {L"PLANT7", L"PLANT7::", CSTR_LESS_THAN},
        {L"PC1", L"PC10", CSTR_LESS_THAN},
        {L"PC2", L"PC10", CSTR_GREATER_THAN},
        // The same hyphen or apostrophe at the same place ties; what follows decides.
        {L"a-b", L"a-c", CSTR_LESS_THAN},
        {L"X-1", L"x-1", CSTR_EQUAL},
        {L"a'z", L"A'Y", CSTR_GREATER_THAN},
        {L"a-b-", L"a-b", CSTR_GREATER_THAN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(CompareString, WithLetterCaseLowerCaseComesFirst) {
    auto compareCased = [](const wchar_t* a, const wchar_t* b) {
        return CompareStringW(LOCALE_INVARIANT, 0, a, -1, b, -1);
    };
    EXPECT_EQ(compareCased(L"A", L"a"), CSTR_GREATER_THAN);
    EXPECT_EQ(compareCased(L"B", L"a"), CSTR_GREATER_THAN);
    // The letters tie, so the first difference in case decides: A comes after a. In the next check
    // b against c outranks case.
    EXPECT_EQ(compareCased(L"Ab", L"aB"), CSTR_GREATER_THAN);
    EXPECT_EQ(compareCased(L"Ab", L"ac"), CSTR_LESS_THAN);
    EXPECT_EQ(compareCased(L"tag", L"tag"), CSTR_EQUAL);
}

TEST(CompareString, OrderIsStrictAndTotal) {
    // "Ab" and "aB" tie when case is ignored, so the list covers equal pairs of different words as
    // well as ordered ones.
    const std::vector<const wchar_t*> words = {L"a",  L"A_", L"a:",  L"a1",     L"_a",        L":a",  L"1a",
                                               L"Ab", L"aB", L"ab1", L"PLANT7", L"plant7::x", L"x.y", L"x y"};
    for (const wchar_t* a : words) {
        for (const wchar_t* b : words) {
            int ab = Compare(a, b);
            int ba = Compare(b, a);
            // A failure must stop the test here, since 0 would enter the arithmetic below as -2.
            ASSERT_NE(ab, 0);
            // Subtracting CSTR_EQUAL centres the results on zero: less becomes -1 and the swapped
            // call must give +1.
            EXPECT_EQ(ab - CSTR_EQUAL, -(ba - CSTR_EQUAL)) << a << " / " << b;
            for (const wchar_t* c : words) {
                // Transitivity over all triples of the 14 words; sorted tables and binary searches
                // break without it.
                if (ab == CSTR_LESS_THAN && Compare(b, c) == CSTR_LESS_THAN) {
                    EXPECT_EQ(Compare(a, c), CSTR_LESS_THAN) << a << " < " << b << " < " << c;
                }
            }
        }
    }
}

TEST(CompareString, InvalidArgumentsGiveZero) {
    // Clearing the error first keeps a value left by an earlier call from satisfying the check.
    SetLastError(0);
    EXPECT_EQ(Compare(nullptr, L"a"), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Wcsicmp, ComparesWithoutLetterCase) {
    EXPECT_EQ(_wcsicmp(L"Tag", L"tAG"), 0);
    // Only the sign of the _wcsicmp result is tested, not its size.
    EXPECT_LT(_wcsicmp(L"abc", L"ABD"), 0);
    EXPECT_GT(_wcsicmp(L"abcd", L"ABC"), 0);
}

}  // namespace
