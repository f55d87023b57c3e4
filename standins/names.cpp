/*
 * Compares names regardless of letter case by passing every character through one upper-casing
 * helper. Equality, ordering and the key form must share that mapping, or a map could hold two
 * names that SameName calls equal.
 */
#include "standins/names.h"

#include <algorithm>
#include <cwctype>

namespace ttmx::standins {
namespace {

wchar_t UpperCase(wchar_t c) {
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

}  // namespace

std::wstring UpperCaseName(std::wstring_view name) {
    std::wstring upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(), UpperCase);
    return upper;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
    // Giving both end iterators makes names of different length unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](wchar_t x, wchar_t y) { return UpperCase(x) == UpperCase(y); });
}

bool NameLess::operator()(std::wstring_view a, std::wstring_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](wchar_t x, wchar_t y) { return UpperCase(x) < UpperCase(y); });
}

}  // namespace ttmx::standins
