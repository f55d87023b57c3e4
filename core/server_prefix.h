// Comparison of server prefixes and host names, and the fixed prefix keywords.
#pragma once

#include <string_view>
#include <type_traits>

#include "platform/ascii_case.h"
#include "platform/win32.h"

namespace ttmx {

// The effective server that means "this computer's own tag-table server". The keywords are
// counted, so that recognising them decides on the length first.
inline constexpr std::wstring_view kLocalHostPrefix = L"localhost::";
inline constexpr std::wstring_view kDefaultKeyword = L"@default::";
inline constexpr std::wstring_view kLocalKeyword = L"@local::";
inline constexpr const wchar_t* kPrefixSeparator = L"::";

// The one comparison for server prefixes and host names: invariant locale, letter case ignored,
// over the whole of both strings (their BSTR lengths). Negative, zero or positive. A null string
// equals another null string and orders before every present one (an empty BSTR is present).
int CompareNoCase(BSTR a, BSTR b);
// The same for plain null-terminated text.
int CompareNoCase(const wchar_t* a, const wchar_t* b);

namespace server_prefix_detail {

// Printable ASCII other than the hyphen and the apostrophe: every such character has a weight of
// its own at the first level of the platform's comparison, the same for both cases of a letter.
inline bool IsPlainCharacter(wchar_t character) {
    const auto c = static_cast<std::make_unsigned_t<wchar_t>>(character);
    return c >= 0x20 && c <= 0x7E && c != L'-' && c != L'\'';
}

// Whether two first characters, both present, decide that their texts differ: both are plain and
// they differ in more than the case of A to Z, so the texts differ in weight from there on.
inline bool FirstCharactersDiffer(wchar_t a, wchar_t b) {
    return FoldAsciiCase(a) != FoldAsciiCase(b) && IsPlainCharacter(a) && IsPlainCharacter(b);
}

// EqualsNoCase past the first characters' answer.
bool EqualsNoCaseBeyondFirstCharacters(const wchar_t* a, unsigned lengthA, const wchar_t* b, unsigned lengthB);

}  // namespace server_prefix_detail

// Whether CompareNoCase calls two counted texts equal (null counts as empty here), without the
// platform's comparison where the answer is plain: texts of one length that differ at most in the
// case of A to Z are equal, and plain ASCII texts (no control characters, hyphens or apostrophes)
// that differ otherwise are not, nor are texts whose first characters are plain ASCII and differ
// otherwise. Anything else goes to the full comparison. Inline up to the first characters' answer,
// which decides the usual case (a server prefix against the own prefix) on every forwarded call.
inline bool EqualsNoCase(const wchar_t* a, unsigned lengthA, const wchar_t* b, unsigned lengthB) {
    if (lengthA != 0 && lengthB != 0 && server_prefix_detail::FirstCharactersDiffer(a[0], b[0])) {
        return false;
    }
    return server_prefix_detail::EqualsNoCaseBeyondFirstCharacters(a, lengthA, b, lengthB);
}
// The same against all of a BSTR's characters (null counts as empty), which are counted only
// when the first characters do not decide. An empty BSTR's first character is its terminating
// null, which is not plain, so it never decides.
inline bool EqualsNoCase(const wchar_t* a, unsigned lengthA, BSTR b) {
    if (lengthA != 0 && b && server_prefix_detail::FirstCharactersDiffer(a[0], b[0])) {
        return false;
    }
    return server_prefix_detail::EqualsNoCaseBeyondFirstCharacters(a, lengthA, b, SysStringLen(b));
}

// Whole-string equality that ignores the case of the letters A to Z only, with no locale:
// how the prefix keywords and the project manager's reply values are recognised.
bool EqualsIgnoringAsciiCase(const wchar_t* text, unsigned length, const wchar_t* keyword);
inline bool EqualsIgnoringAsciiCase(BSTR text, const wchar_t* keyword) {
    return EqualsIgnoringAsciiCase(text, SysStringLen(text), keyword);
}
// The same for a counted keyword: decided on the length and the first character before the rest.
// Inline: every forwarded call makes three of these checks.
inline bool EqualsIgnoringAsciiCase(const wchar_t* text, unsigned length, std::wstring_view keyword) {
    if (length != keyword.size()) {
        return false;
    }
    for (unsigned i = 0; i < length; ++i) {  // the first character decides most checks
        if (FoldAsciiCase(text[i]) != FoldAsciiCase(keyword[i])) {
            return false;
        }
    }
    return true;
}

// The server prefix of a server name: `length` characters of `name` with "::" appended, in one
// allocation. Null when memory runs out.
BSTR MakeServerPrefix(const wchar_t* name, unsigned length);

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
