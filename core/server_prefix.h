// Comparison of server prefixes and host names, and the fixed prefix keywords.
#pragma once

#include "platform/win32.h"

namespace ttmx {

// The effective server that means "this computer's own tag-table server".
inline constexpr const wchar_t* kLocalHostPrefix = L"localhost::";
inline constexpr const wchar_t* kDefaultKeyword = L"@default::";
inline constexpr const wchar_t* kLocalKeyword = L"@local::";
inline constexpr const wchar_t* kPrefixSeparator = L"::";

// The one comparison for server prefixes and host names: invariant locale, letter case ignored,
// over the whole of both strings (their BSTR lengths). Negative, zero or positive. A null string
// equals another null string and orders before every present one (an empty BSTR is present).
int CompareNoCase(BSTR a, BSTR b);
// The same for plain null-terminated text.
int CompareNoCase(const wchar_t* a, const wchar_t* b);

// Whole-string equality that ignores the case of the letters A to Z only, with no locale:
// how the prefix keywords and the project manager's reply values are recognised.
bool EqualsIgnoringAsciiCase(const wchar_t* text, unsigned length, const wchar_t* keyword);
inline bool EqualsIgnoringAsciiCase(BSTR text, const wchar_t* keyword) {
    return EqualsIgnoringAsciiCase(text, SysStringLen(text), keyword);
}

// Whether `text` (length characters) contains "::" anywhere.
bool ContainsPrefixSeparator(const wchar_t* text, unsigned length);

// A string for a %s field: a null BSTR prints as empty.
inline const wchar_t* TextOf(BSTR text) {
    return text ? text : L"";
}

// Table order of server prefixes: a before b when CompareNoCase(a, b) is negative.
// Transparent, so the table can be searched with a plain BSTR.
struct ServerPrefixLess {
    using is_transparent = void;
    bool operator()(BSTR a, BSTR b) const { return CompareNoCase(a, b) < 0; }
};

}  // namespace ttmx
