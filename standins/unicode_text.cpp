/*
 * Converts between wide text and UTF-8 one scalar value at a time, stopping at the first malformed
 * unit or sequence. Each public function loops over its input with a decoder that checks a scalar
 * and moves the index past it; the converters hand that scalar to an encoder, which relies on this
 * check and makes none of its own. Results grow in a local string that is moved to the caller's
 * only after the whole input has decoded, so a failure leaves the output untouched. There is no
 * shared state.
 */
#include "standins/unicode_text.h"

namespace ttmx::standins {
namespace {

constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kSurrogateEnd = 0xE000;  // one past the last low surrogate
constexpr char32_t kLastScalar = 0x10FFFF;
constexpr bool kUtf16 = sizeof(wchar_t) == 2;

bool IsSurrogate(char32_t c) {
    return c >= kHighSurrogateFirst && c < kSurrogateEnd;
}

// The scalar value that starts at text[*i], moving *i past it; false for a unit that does not
// start one.
bool NextScalar(std::wstring_view text, size_t* i, char32_t* scalar) {
    // The caller guarantees *i < text.size(). Where wchar_t is a signed 32-bit type, a negative
    // unit becomes a value far above kLastScalar here and is refused below.
    const char32_t c = static_cast<char32_t>(text[*i]);
    if constexpr (kUtf16) {
        if (c >= kHighSurrogateFirst && c < kLowSurrogateFirst && *i + 1 < text.size()) {
            const char32_t low = static_cast<char32_t>(text[*i + 1]);
            if (low >= kLowSurrogateFirst && low < kSurrogateEnd) {
                *scalar = 0x10000 + ((c - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst);
                *i += 2;
                return true;
            }
        }
    }
    // Reached in UTF-16 by a low surrogate without a high one before it, and by a high one that
    // ends the text or lacks its low half.
    if (IsSurrogate(c) || c > kLastScalar) {
        return false;
    }
    *scalar = c;
    *i += 1;
    return true;
}

// Expects a checked scalar. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendWide(char32_t c, std::wstring* out) {
    // U+1F600 less 0x10000 is 0xF600: the top ten bits 0x3D give D83D, the low ten 0x200 give
    // DE00.
    if (kUtf16 && c >= 0x10000) {
        c -= 0x10000;
        *out += static_cast<wchar_t>(kHighSurrogateFirst + (c >> 10));
        *out += static_cast<wchar_t>(kLowSurrogateFirst + (c & 0x3FF));
    } else {
        *out += static_cast<wchar_t>(c);
    }
}

// The scalar value of the UTF-8 sequence at text[*i], moving *i past it; false for a sequence that
// is not well-formed (a stray continuation byte, a cut sequence, an overlong form, a surrogate, a
// value beyond U+10FFFF).
bool NextUtf8Scalar(std::string_view text, size_t* i, char32_t* scalar) {
    const auto lead = static_cast<unsigned char>(text[*i]);
    int extra = 0;
    char32_t c = 0;
    char32_t least = 0;  // the smallest value this length may carry
    if (lead < 0x80) {
        *scalar = lead;
        *i += 1;
        return true;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        extra = 1, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        extra = 2, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        extra = 3, c = lead & 0x07, least = 0x10000;
    } else {
        return false;
    }
    // Needs extra + 1 bytes from *i on; this keeps the loop below inside the text.
    if (text.size() - *i <= static_cast<size_t>(extra)) {
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[*i + k]);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 AF decodes to 0x2F, below 0x800; ED A0 80
    // to the surrogate D800; F4 90 80 80 to 0x110000.
    if (c < least || IsSurrogate(c) || c > kLastScalar) {
        return false;
    }
    *scalar = c;
    *i += 1 + extra;
    return true;
}

}  // namespace

bool IsUnicodeText(std::wstring_view text) {
    char32_t scalar = 0;
    for (size_t i = 0; i < text.size();) {
        if (!NextScalar(text, &i, &scalar)) {
            return false;
        }
    }
    return true;
}

bool UnicodeToUtf8(std::wstring_view text, std::string* out) {
    std::string utf8;
    // Only a lower bound, as a unit can need up to three or four bytes; the string grows when
    // required.
    utf8.reserve(text.size());
    char32_t scalar = 0;
    for (size_t i = 0; i < text.size();) {
        if (!NextScalar(text, &i, &scalar)) {
            return false;
        }
        AppendUtf8(scalar, &utf8);
    }
    *out = std::move(utf8);
    return true;
}

bool Utf8ToUnicode(std::string_view text, std::wstring* out, size_t* badOffset) {
    std::wstring wide;
    // Enough for any input: no sequence gives more wide units than it has bytes, four bytes giving
    // at most two.
    wide.reserve(text.size());
    char32_t scalar = 0;
    for (size_t i = 0; i < text.size();) {
        const size_t at = i;
        if (!NextUtf8Scalar(text, &i, &scalar)) {
            if (badOffset) {
                *badOffset = at;
            }
            return false;
        }
        AppendWide(scalar, &wide);
    }
    *out = std::move(wide);
    return true;
}

}  // namespace ttmx::standins
