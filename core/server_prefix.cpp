#include "core/server_prefix.h"

#include <cwchar>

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

bool ContainsPrefixSeparator(const wchar_t* text, unsigned length) {
    for (unsigned i = 0; i + 1 < length; ++i) {
        if (text[i] == L':' && text[i + 1] == L':') {
            return true;
        }
    }
    return false;
}

}  // namespace ttmx
