// Letter case of ASCII only: A to Z are the same letters as a to z, every other character is only
// itself, in every locale. Registry key and value names compare this way (Windows compares them
// without regard to ASCII case), and so do the registration script's keywords and replacement
// names, the server prefix keywords and the project manager's reply values.
#pragma once

#include <algorithm>
#include <string_view>

namespace ttmx {

// The small letter for an ASCII capital; any other character unchanged.
constexpr wchar_t FoldAsciiCase(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

constexpr bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](wchar_t x, wchar_t y) { return FoldAsciiCase(x) == FoldAsciiCase(y); });
}

// Strict weak order of the folded characters, a text before every longer one that it begins;
// transparent, for maps keyed by registry names.
struct AsciiCaseLess {
    using is_transparent = void;
    constexpr bool operator()(std::wstring_view a, std::wstring_view b) const {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
            return FoldAsciiCase(x) < FoldAsciiCase(y);
        });
    }
};

}  // namespace ttmx
