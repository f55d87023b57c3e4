#include "core/server_prefix.h"

#include <cwchar>
#include <type_traits>

#include "platform/ascii_case.h"

namespace ttmx {
namespace {

int CompareCounted(const wchar_t* a, int lengthA, const wchar_t* b, int lengthB) {
    int result = CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a, lengthA, b, lengthB);
    if (result == 0) {
        // Not comparable by the platform (invalid input): fall back to an ordinal order so the
        // table order stays strict and total.
        int common = lengthA < lengthB ? lengthA : lengthB;
        int ordinal = std::wmemcmp(a, b, static_cast<size_t>(common));
        return ordinal != 0 ? ordinal : lengthA - lengthB;
    }
    return result - CSTR_EQUAL;
}

bool IsPlainText(const wchar_t* text, unsigned length) {
    for (unsigned i = 0; i < length; ++i) {
        if (!server_prefix_detail::IsPlainCharacter(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

int CompareNoCase(BSTR a, BSTR b) {
    if (!a || !b) {
        return (a ? 1 : 0) - (b ? 1 : 0);
    }
    return CompareCounted(a, static_cast<int>(SysStringLen(a)), b, static_cast<int>(SysStringLen(b)));
}

int CompareNoCase(const wchar_t* a, const wchar_t* b) {
    if (!a || !b) {
        return (a ? 1 : 0) - (b ? 1 : 0);
    }
    return CompareCounted(a, static_cast<int>(std::wcslen(a)), b, static_cast<int>(std::wcslen(b)));
}

bool EqualsIgnoringAsciiCase(const wchar_t* text, unsigned length, const wchar_t* keyword) {
    // One pass, stopping at the first difference: this runs for every forwarded call.
    for (unsigned i = 0; i < length; ++i) {
        if (keyword[i] == L'\0' || FoldAsciiCase(text[i]) != FoldAsciiCase(keyword[i])) {
            return false;
        }
    }
    return keyword[length] == L'\0';
}

bool server_prefix_detail::EqualsNoCaseBeyondFirstCharacters(const wchar_t* a, unsigned lengthA, const wchar_t* b,
                                                              unsigned lengthB) {
    if (lengthA == lengthB) {
        unsigned i = 0;
        while (i < lengthA && FoldAsciiCase(a[i]) == FoldAsciiCase(b[i])) {
            ++i;
        }
        if (i == lengthA) {
            return true;  // equal but for the case of A to Z: equal in every collation
        }
    }
    // Plain text differs in weight wherever it differs at all; other text (control characters,
    // hyphens, apostrophes, letters beyond ASCII) may be equal to the platform in spite of another
    // length or other characters.
    if (IsPlainText(a, lengthA) && IsPlainText(b, lengthB)) {
        return false;
    }
    return CompareCounted(a, static_cast<int>(lengthA), b, static_cast<int>(lengthB)) == 0;
}

BSTR MakeServerPrefix(const wchar_t* name, unsigned length) {
    constexpr unsigned kSeparatorLength = 2;
    BSTR prefix = SysAllocStringLen(nullptr, length + kSeparatorLength);
    if (prefix) {
        std::wmemcpy(prefix, name, length);
        std::wmemcpy(prefix + length, kPrefixSeparator, kSeparatorLength);
    }
    return prefix;
}

bool ContainsPrefixSeparator(const wchar_t* text, unsigned length) {
    for (unsigned i = 0; i + 1 < length; ++i) {
        if (text[i] == L':' && text[i + 1] == L':') {
            return true;
        }
    }
    return false;
}

}  // namespace ttmx
