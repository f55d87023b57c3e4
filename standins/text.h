// Small text helpers shared by the stand-in services: case-insensitive comparison of host and
// server names (letters compared without case, as the runtime compares computer names) and
// conversion of BSTR arguments, where a null string counts as empty.
#pragma once

#include <cwctype>
#include <string>
#include <string_view>

#include "platform/win32.h"

namespace ttmx::standins {

inline wchar_t FoldCase(wchar_t c) {
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

inline bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

// Strict weak order that ignores the case of letters; for maps keyed by host or server name.
struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            const wchar_t ca = FoldCase(a[i]);
            const wchar_t cb = FoldCase(b[i]);
            if (ca != cb) {
                return ca < cb;
            }
        }
        return a.size() < b.size();
    }
};

// The characters of a BSTR argument; a null BSTR gives an empty text.
inline std::wstring TextOf(BSTR text) {
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

}  // namespace ttmx::standins
