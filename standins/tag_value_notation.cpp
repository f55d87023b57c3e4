#include "standins/tag_value_notation.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <limits>

namespace ttmx::standins {
namespace {

constexpr std::wstring_view kEmpty = L"empty";
constexpr std::wstring_view kLong = L"i4:";
constexpr std::wstring_view kDouble = L"r8:";
constexpr std::wstring_view kBool = L"bool:";
constexpr std::wstring_view kText = L"bstr:";

bool StartsWith(std::wstring_view text, std::wstring_view kind, std::wstring_view* rest) {
    // substr stops at the end of a shorter text, so "bstr" compares unequal to "bstr:" instead of
    // reading too far.
    if (text.substr(0, kind.size()) != kind) {
        return false;
    }
    *rest = text.substr(kind.size());
    return true;
}

// As "%g" writes it (six significant digits), with more digits, up to the 17 that any double
// needs, when six do not read back as the very same number.
std::wstring FormatNumber(double value) {
    wchar_t text[64] = {};
    // 1450.0 ends at six digits as "1450"; 0.1 + 0.2 first gives "0.3", which reads back as
    // another number, and goes on to "0.30000000000000004" at 17.
    for (int digits = 6; digits <= 17; ++digits) {
        std::swprintf(text, 64, L"%.*g", digits, value);
        double back = 0;
        if (ParseNumber(text, &back) && back == value) {
            break;
        }
    }
    return text;
}

}  // namespace

bool ParseInteger(std::wstring_view text, LONG* value) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == L'-';
    if (!text.empty() && (text[0] == L'-' || text[0] == L'+')) {
        i = 1;
    }
    if (i == text.size()) {
        return false;
    }
    // Accumulated as a magnitude in 64 bits, which cannot overflow before it leaves LONG's range.
    const int64_t limit = negative ? -int64_t{std::numeric_limits<LONG>::min()} : std::numeric_limits<LONG>::max();
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') {
            return false;  // a sign alone, a blank, a NUL, any other character
        }
        magnitude = magnitude * 10 + (text[i] - L'0');
        if (magnitude > limit) {
            return false;
        }
    }
    *value = static_cast<LONG>(negative ? -magnitude : magnitude);
    return true;
}

bool ParseNumber(std::wstring_view text, double* value) {
    if (text.empty() || std::iswspace(static_cast<wint_t>(text[0])) ||
        text.find(L'\0') != std::wstring_view::npos) {
        return false;
    }
    const std::wstring whole(text);
    wchar_t* end = nullptr;
    errno = 0;
    const double parsed = std::wcstod(whole.c_str(), &end);
    if (*end != L'\0') {
        return false;
    }
    // Beyond a double's range, or so small that it reads as zero: the text is not this number.
    // A denormal result keeps its value and is taken.
    if (errno == ERANGE && (std::isinf(parsed) || parsed == 0)) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseTagValue(std::wstring_view text, comkit::CComVariant* value) {
    std::wstring_view rest;
    if (text == kEmpty) {
        *value = comkit::CComVariant();
    } else if (StartsWith(text, kLong, &rest)) {
        LONG number = 0;
        if (!ParseInteger(rest, &number)) {
            return false;
        }
        *value = comkit::CComVariant(number);
    } else if (StartsWith(text, kDouble, &rest)) {
        double number = 0;
        if (!ParseNumber(rest, &number)) {
            return false;
        }
        *value = comkit::CComVariant(number);
    } else if (StartsWith(text, kBool, &rest)) {
        if (rest != L"true" && rest != L"false") {
            return false;
        }
        *value = comkit::CComVariant(rest == L"true");
    } else if (StartsWith(text, kText, &rest)) {
        *value = comkit::CComVariant(rest);
    } else {
        return false;
    }
    return true;
}

std::optional<std::wstring> FormatTagValue(const VARIANT& value) {
    switch (value.vt) {
        case VT_EMPTY:
            return std::wstring(kEmpty);
        case VT_I4:
            return std::wstring(kLong) + std::to_wstring(value.lVal);
        case VT_R8:
            return std::wstring(kDouble) + FormatNumber(value.dblVal);
        case VT_BOOL:
            // Any nonzero boolVal is written as true, not just VARIANT_TRUE.
            return std::wstring(kBool) + (value.boolVal ? L"true" : L"false");
        case VT_BSTR:
            // The stored length is used, so characters after an embedded null are kept.
            return std::wstring(kText) + (value.bstrVal
                                              ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal))
                                              : std::wstring());
        default:
            return std::nullopt;
    }
}

}  // namespace ttmx::standins
