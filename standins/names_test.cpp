/*
 * Checks that names match whatever the case of their letters, both when compared directly and when
 * NameLess orders a map or a sort.
 */
#include "standins/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace ttmx::standins {
namespace {

TEST(NamesTest, NamesAreTheSameInAnyLetterCase) {
    EXPECT_EQ(UpperCaseName(L"pc7a_Plant"), L"PC7A_PLANT");
    EXPECT_TRUE(SameName(L"pc7a", L"PC7A"));
    EXPECT_TRUE(SameName(L"", L""));
    EXPECT_FALSE(SameName(L"PC7A", L"PC7"));
    EXPECT_FALSE(SameName(L"PC7A", L"PC7B"));

    std::map<std::wstring, int, NameLess> hosts;
    hosts.emplace(L"PC7A", 1);
    EXPECT_FALSE(hosts.emplace(L"pc7a", 2).second) << "one host, whatever the case";
    // The lookup passes a view and not a string, so it compiles only while NameLess is a
    // transparent comparator.
    EXPECT_EQ(hosts.count(std::wstring_view(L"Pc7A")), 1u);
}

TEST(NamesTest, NamesOrderByTheirUpperCaseForms) {
    // In upper case '_' comes after every letter; a name comes before its continuations.
    std::vector<std::wstring> names = {L"_pc", L"pc7b", L"PC7", L"Pc7A", L"b"};
    std::sort(names.begin(), names.end(), NameLess{});
    EXPECT_EQ(names, (std::vector<std::wstring>{L"b", L"PC7", L"Pc7A", L"pc7b", L"_pc"}));
}

}  // namespace
}  // namespace ttmx::standins
