#include "core/folded_text_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/ascii_case.h"

namespace ttmx {
namespace {

using Index = FoldedTextIndex<int>;

const int* Find(const Index& index, const std::wstring& text) {
    return index.find(text.data(), static_cast<unsigned>(text.size()));
}

TEST(FoldedTextIndex, FindsKeysThatDifferInTheCaseOfAToZOnly) {
    // Lengths around the hash's word boundaries, and characters one bit away from another case.
    const std::vector<std::wstring> keys = {L"",        L"P",           L"Pl",       L"Plant7::",
                                            L"Plant7:", L"Plant17::",   L"@x",       L"[Boiler]::",
                                            L"\u00C4x", L"Plant7::abc", L"plant10::",
                                            L"Plant7::ab@"};
    Index index;
    for (size_t i = 0; i < keys.size(); ++i) {
        index.insert(keys[i].data(), static_cast<unsigned>(keys[i].size()), static_cast<int>(i));
    }
    struct Case {
        std::wstring asked;
        int found;  // index into keys, -1 for none
    };
    const Case cases[] = {
        {L"PLANT7::", 3},
        {L"plant7::", 3},
        {L"pLANT7:", 4},
        {L"PLANT17::", 5},
        {L"PLANT10::", 10},
        {L"", 0},
        {L"p", 1},
        {L"PLANT7::ABC", 9},
        {L"Plant7::abC", 9},   // the case differs in the last character only
        {L"Plant7::ab@", 11},
        {L"Plant7::ab`", -1},  // the same hash, another last character
        {L"@X", 6},
        {L"[boiler]::", 7},
        {L"`x", -1},  // '`' is '@' with the case bit set: the same
                      // hash word, another character
        {L"{Boiler]::", -1},
        {L"\u00E4x", -1},  // only A to Z have another case here
        {L"Plant8::", -1},
        {L"Plant7:::", -1},
    };
    for (const Case& c : cases) {
        const int* found = Find(index, c.asked);
        EXPECT_EQ(found ? *found : -1, c.found) << "asked for '" << c.asked << "'";
    }
}

TEST(FoldedTextIndex, KeepsEveryKeyThroughGrowthAndErasesOnlyTheOneAsked) {
    // Against a map of the folded texts: thousands of keys, so that runs of slots form and wrap
    // around the end of the array, then every other key erased in a shuffled order.
    std::vector<std::wstring> keys;
    for (int i = 0; i < 3000; ++i) {
        keys.push_back(L"Server" + std::to_wstring(i * 7919 % 100000) + (i % 3 ? L"::" : L"-x::"));
    }
    Index index;
    std::map<std::wstring, int> model;
    auto folded = [](std::wstring text) {
        for (wchar_t& c : text) {
            c = FoldAsciiCase(c);
        }
        return text;
    };
    for (size_t i = 0; i < keys.size(); ++i) {
        index.insert(keys[i].data(), static_cast<unsigned>(keys[i].size()), static_cast<int>(i));
        model[folded(keys[i])] = static_cast<int>(i);
    }
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (size_t n = 0; n < order.size(); n += 2) {
        const std::wstring& key = keys[order[n]];
        std::wstring upper = key;
        for (wchar_t& c : upper) {
            c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
        }
        index.erase(upper.data(), static_cast<unsigned>(upper.size()));  // by another spelling
        model.erase(folded(key));
    }
    EXPECT_EQ(index.size(), model.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        auto inModel = model.find(folded(keys[i]));
        const int* found = Find(index, keys[i]);
        ASSERT_EQ(found != nullptr, inModel != model.end()) << "key '" << keys[i] << "'";
        if (found) {
            EXPECT_EQ(*found, inModel->second);
        }
    }
    index.erase(L"absent::", 8);
    EXPECT_EQ(index.size(), model.size());
}

TEST(FoldedTextIndex, SwapAndClearTakeTheKeysAlong) {
    const std::wstring plant7 = L"Plant7::";
    Index index;
    index.reserve(100);
    index.insert(plant7.data(), static_cast<unsigned>(plant7.size()), 7);
    Index other;
    other.swap(index);
    EXPECT_EQ(Find(index, plant7), nullptr);
    ASSERT_NE(Find(other, L"PLANT7::"), nullptr);
    EXPECT_EQ(*Find(other, L"PLANT7::"), 7);
    other.clear();
    EXPECT_EQ(other.size(), 0u);
    EXPECT_EQ(Find(other, plant7), nullptr);
    other.insert(plant7.data(), static_cast<unsigned>(plant7.size()), 8);
    EXPECT_EQ(*Find(other, plant7), 8);
}

}  // namespace
}  // namespace ttmx
