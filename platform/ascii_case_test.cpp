// ASCII-only letter case, the same on every platform and in every locale.
#include "platform/ascii_case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

namespace ttmx {
namespace {

TEST(AsciiCase, OnlyAsciiLettersFold) {
    EXPECT_EQ(FoldAsciiCase(L'A'), L'a');
    EXPECT_EQ(FoldAsciiCase(L'Z'), L'z');
    EXPECT_EQ(FoldAsciiCase(L'z'), L'z');
    // The neighbours of the capitals, and letters beyond ASCII, are themselves.
    for (wchar_t c : {L'@', L'[', L'`', L'{', L'1', L'\u00C4', L'\u00E4'}) {
        EXPECT_EQ(FoldAsciiCase(c), c) << static_cast<unsigned>(c);
    }
}

TEST(AsciiCase, EqualityAndOrderIgnoreAsciiCaseOnly) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale)) {
            continue;
        }
        SCOPED_TRACE(locale);
        EXPECT_TRUE(EqualsIgnoringAsciiCase(L"InprocServer32", L"INPROCSERVER32"));
        EXPECT_TRUE(EqualsIgnoringAsciiCase(L"", L""));
        EXPECT_FALSE(EqualsIgnoringAsciiCase(L"Key", L"Keys"));
        EXPECT_FALSE(EqualsIgnoringAsciiCase(L"\u00C4", L"\u00E4"));
        EXPECT_FALSE(EqualsIgnoringAsciiCase(std::wstring_view(L"a\0b", 3), L"a"));
    }
    std::setlocale(LC_ALL, before.c_str());

    // Ordered by the small letters: '_', which lies between the capitals and the small
    // letters, comes before every letter; a text comes before its continuations.
    std::vector<std::wstring> names = {L"b", L"_x", L"ab", L"A", L"Ab_", L"aB"};
    std::stable_sort(names.begin(), names.end(), AsciiCaseLess{});
    EXPECT_EQ(names, (std::vector<std::wstring>{L"_x", L"A", L"ab", L"aB", L"Ab_", L"b"}));
    EXPECT_FALSE(AsciiCaseLess{}(L"ProgID", L"PROGID"));
    EXPECT_FALSE(AsciiCaseLess{}(L"PROGID", L"ProgID"));
}

}  // namespace
}  // namespace ttmx
