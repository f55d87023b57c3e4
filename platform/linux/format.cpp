// Bounded wide formatting with Microsoft format semantics, written straight into the caller's
// buffer (no heap): %s/%c wide, %hs/%S/%hc/%C narrow (UTF-8), %l 32-bit, %I64/%ll 64-bit.
// Floating-point conversions are delegated to the C library one conversion at a time.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <cwctype>

#include "platform/linux/winapi.h"

namespace {

// Collects output up to `limit` characters and remembers whether more was produced.
class Output {
  public:
    // `limit` leaves out the terminator, so the buffer must have room for limit + 1 characters:
    // _vsnwprintf_s writes the closing zero at Length(), which can equal `limit`.
    Output(wchar_t* buffer, std::size_t limit) : m_buffer(buffer), m_limit(limit) {}
    // Once the limit is reached, characters are dropped but formatting goes on, so the caller
    // learns of the overflow from the flag and the length stays at the limit.
    void Put(wchar_t c) {
        if (m_length < m_limit) {
            m_buffer[m_length++] = c;
        } else {
            m_overflow = true;
        }
    }
    // A negative count writes nothing. PutPadded relies on this when the text is wider than its
    // field.
    void Repeat(wchar_t c, long count) {
        for (long i = 0; i < count; ++i) {
            Put(c);
        }
    }
    std::size_t Length() const { return m_length; }
    bool Overflow() const { return m_overflow; }

  private:
    wchar_t* m_buffer;
    std::size_t m_limit;
    std::size_t m_length = 0;
    bool m_overflow = false;
};

// The parsed flags, width, precision and size of one conversion. Format starts each % with a fresh
// one, so nothing carries over from the conversion before.
struct Field {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    long width = 0;
    long precision = -1;  // -1: none
    // kLong32 and kDefault both read a 32-bit argument: a plain l means 32 bits here, although
    // long has 64 bits on 64-bit Linux.
    enum Size { kDefault, kChar, kShort, kLong32, kLong64, kPointerSize, kLongDouble } size = kDefault;
    bool narrowText = false;  // h on s/c, or S/C
    bool wideText = false;    // l or w on s/c
};

// Reads a UTF-8 sequence; returns the code point and advances.
char32_t NextUtf8(const unsigned char*& p) {
    char32_t c = *p++;
    // The lead byte tells how many continuation bytes follow. For C3 A9 that is one: the lead
    // keeps 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
        return 0xFFFD;
    }
    c &= extra == 0 ? 0x7F : extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
    for (int i = 0; i < extra; ++i) {
        // The byte that breaks the sequence is not consumed. It is decoded afresh on the next
        // call, and if it is the terminator the caller's loop still finds it.
        if ((*p & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        c = (c << 6) | (*p++ & 0x3F);
    }
    return c;
}

// `length` must be the exact number of characters `emit` writes, since the padding is worked out
// from it and not from what was really put. With the left flag, blanks follow the text and the 0
// flag has no effect.
void PutPadded(Output& out, const Field& field, long length, auto&& emit) {
    if (!field.left) {
        out.Repeat(field.zero ? L'0' : L' ', field.width - length);  // the 0 flag pads text too
    }
    emit();
    if (field.left) {
        out.Repeat(L' ', field.width - length);
    }
}

// The length is measured first because right-aligned padding has to go out before the text. A
// precision shortens the replacement for a null pointer too: %.3s then gives "(nu".
void PutWideText(Output& out, const Field& field, const wchar_t* text) {
    if (!text) {
        text = L"(null)";
    }
    long length = 0;
    while (text[length] && (field.precision < 0 || length < field.precision)) {
        ++length;
    }
    PutPadded(out, field, length, [&] {
        for (long i = 0; i < length; ++i) {
            out.Put(text[i]);
        }
    });
}

// Width and precision count decoded characters, not bytes, so the two bytes of one accented letter
// fill one column. The first pass counts and the second decodes the same bytes again to write
// them, which avoids a temporary buffer.
void PutNarrowText(Output& out, const Field& field, const char* text) {
    if (!text) {
        text = "(null)";
    }
    long length = 0;
    for (auto* p = reinterpret_cast<const unsigned char*>(text);
         *p && (field.precision < 0 || length < field.precision); ++length) {
        NextUtf8(p);
    }
    PutPadded(out, field, length, [&] {
        auto* p = reinterpret_cast<const unsigned char*>(text);
        for (long i = 0; i < length; ++i) {
            out.Put(static_cast<wchar_t>(NextUtf8(p)));
        }
    });
}

// Digits are produced from the lowest up and written out in reverse. With 255 and %#06x the digits
// are "ff" and the prefix "0x", so length is 4; the 0 flag adds two zeros to reach the width of 6,
// giving 0x00ff.
void PutInteger(Output& out, const Field& field, unsigned long long magnitude, bool negative, unsigned base,
                bool upper, const wchar_t* prefix) {
    // The smallest base used is 8, where a 64-bit value takes 22 digits, so the array cannot
    // overflow.
    wchar_t digits[64];
    int count = 0;
    const wchar_t* set = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    while (magnitude != 0) {
        digits[count++] = set[magnitude % base];
        magnitude /= base;
    }
    // Zero leaves the digit loop with no digits at all. The default precision of 1 then supplies
    // the single 0, while an explicit precision of 0 prints no digit for it.
    long precision = field.precision < 0 ? 1 : field.precision;
    long zeros = precision > count ? precision - count : 0;
    wchar_t sign = negative ? L'-' : field.plus ? L'+' : field.space ? L' ' : 0;
    long prefixLength = static_cast<long>(std::wcslen(prefix));
    long length = (sign ? 1 : 0) + prefixLength + zeros + count;
    // The 0 flag pads with zeros after sign and prefix; a precision cancels it.
    bool zeroPad = field.zero && !field.left && field.precision < 0;
    if (zeroPad && field.width > length) {
        zeros += field.width - length;
        length = field.width;
    }
    Field padding = field;
    padding.zero = false;  // zeros, if any, were counted above
    PutPadded(out, padding, length, [&] {
        if (sign) {
            out.Put(sign);
        }
        for (long i = 0; i < prefixLength; ++i) {
            out.Put(prefix[i]);
        }
        out.Repeat(L'0', zeros);
        while (count > 0) {
            out.Put(digits[--count]);
        }
    });
}

// The C library formats the number; the exponent gets at least three digits, as the Microsoft
// runtime writes it, before the field is padded.
void PutFloat(Output& out, const Field& field, wchar_t conversion, long double value) {
    // The format handed to the C library carries the +, space and # flags and the precision, but
    // not the width, - or 0. Padding has to wait until the exponent has its final length. The
    // longest format takes nine characters with the terminator.
    wchar_t format[16];
    wchar_t* f = format;
    *f++ = L'%';
    if (field.plus) {
        *f++ = L'+';
    }
    if (field.space) {
        *f++ = L' ';
    }
    if (field.alternate) {
        *f++ = L'#';
    }
    *f++ = L'.';
    *f++ = L'*';
    *f++ = L'L';
    *f++ = conversion;
    *f = L'\0';
    wchar_t text[400];
    int precision = static_cast<int>(field.precision < 0 ? 6 : field.precision < 300 ? field.precision : 300);
    // The size passed is one less than the array holds, which keeps a place free for the zero that
    // may be inserted into the exponent below.
    int length = std::swprintf(text, sizeof text / sizeof text[0] - 1, format, precision, value);
    if (length < 0) {
        return;
    }
    // The f conversions have no exponent. The a conversions mark theirs with p, and an e in their
    // text is a hexadecimal digit, so searching them for e would find the wrong place.
    bool exponential = conversion != L'f' && conversion != L'F' && conversion != L'a' && conversion != L'A';
    wchar_t* e = exponential ? std::wcspbrk(text, L"eE") : nullptr;
    // A two-digit exponent is shifted right by one to make room: 1.5e+05 becomes 1.5e+005. One
    // that has three digits already, as in 1e+100, stays as it is.
    if (e && (e[1] == L'+' || e[1] == L'-') && std::wcslen(e + 2) == 2) {
        std::wmemmove(e + 3, e + 2, 3);  // two digits and the terminator
        e[2] = L'0';
        ++length;
    }
    long signLength = (text[0] == L'+' || text[0] == L'-' || text[0] == L' ') ? 1 : 0;
    // Infinity and NaN start with a letter after the sign. They are padded with blanks even under
    // the 0 flag, as zeros in front of them would make no number.
    bool finite = std::iswdigit(static_cast<wint_t>(text[signLength])) != 0;
    long pad = field.width > length ? field.width - length : 0;
    if (!field.left && !(field.zero && finite)) {
        out.Repeat(L' ', pad);
    }
    for (long i = 0; i < signLength; ++i) {
        out.Put(text[i]);
    }
    // For -1.5 with %08.2f the text is "-1.50" and pad is 3, so the sign goes out first, then
    // three zeros, then the rest: -0001.50.
    if (!field.left && field.zero && finite) {
        out.Repeat(L'0', pad);  // zeros go after the sign
    }
    for (long i = signLength; i < length; ++i) {
        out.Put(text[i]);
    }
    if (field.left) {
        out.Repeat(L' ', pad);
    }
}

// Formats into `out`; va_list passed by pointer so every conversion consumes from one list.
// False for a conversion the runtime does not know (including %n and a lone % at the end): the
// output then stops there, as the Microsoft runtime's does.
bool Format(Output& out, const wchar_t* format, va_list* args) {
    // Each pass handles one plain character or one whole conversion and leaves p on its last
    // character, which the loop then steps over. For %-8.3ls the steps below set left, width 8,
    // precision 3 and wideText, and the s case calls PutWideText.
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%') {
            out.Put(*p);
            continue;
        }
        ++p;  // past the %
        Field field;
        // Flags may come in any order and may repeat. A 0 met here is taken as a flag, so a width
        // starts with a digit from 1 to 9.
        for (;; ++p) {
            if (*p == L'-')
                field.left = true;
            else if (*p == L'+')
                field.plus = true;
            else if (*p == L' ')
                field.space = true;
            else if (*p == L'#')
                field.alternate = true;
            else if (*p == L'0')
                field.zero = true;
            else
                break;
        }
        if (*p == L'*') {
            int width = va_arg(*args, int);
            // A negative width taken from the arguments means left alignment within its absolute
            // value.
            if (width < 0) {
                field.left = true;
                width = -width;
            }
            field.width = width;
            ++p;
        } else {
            while (*p >= L'0' && *p <= L'9') {
                field.width = field.width * 10 + (*p++ - L'0');
            }
        }
        if (*p == L'.') {
            ++p;
            // A dot without digits means precision 0, which differs from no precision at all. A
            // negative value given through * goes back to none.
            field.precision = 0;
            if (*p == L'*') {
                int precision = va_arg(*args, int);
                field.precision = precision < 0 ? -1 : precision;
                ++p;
            } else {
                while (*p >= L'0' && *p <= L'9') {
                    field.precision = field.precision * 10 + (*p++ - L'0');
                }
            }
        }
        // Longer prefixes are tested before the shorter ones they begin with: I64 and I32 before
        // I, hh before h, ll before l. Otherwise the rest of the prefix would be taken for the
        // conversion letter. Each test stops at its first mismatch, so it does not read past the
        // terminator.
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            field.size = Field::kLong64;
            p += 3;
        } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
            field.size = Field::kLong32;
            p += 3;
        } else if (*p == L'I' || *p == L'z' || *p == L't' || *p == L'j') {
            field.size = *p == L'j' ? Field::kLong64 : Field::kPointerSize;
            ++p;
        } else if (p[0] == L'h' && p[1] == L'h') {
            field.size = Field::kChar;
            p += 2;
        } else if (*p == L'h') {
            field.size = Field::kShort;
            field.narrowText = true;
            ++p;
        } else if (p[0] == L'l' && p[1] == L'l') {
            field.size = Field::kLong64;
            p += 2;
        } else if (*p == L'l' || *p == L'w') {
            field.size = Field::kLong32;
            field.wideText = true;
            ++p;
        } else if (*p == L'L') {
            field.size = Field::kLongDouble;
            ++p;
        }

        // This may be the terminator, when the format ends inside a conversion. The default case
        // then returns before the loop could step past the end.
        wchar_t conversion = *p;
        switch (conversion) {
            case L'd':
            case L'i': {
                long long value = field.size == Field::kLong64 || field.size == Field::kPointerSize
                                      ? va_arg(*args, long long)
                                      : static_cast<long long>(va_arg(*args, int));
                // Arguments shorter than int arrive promoted to int, so they are read as int and
                // cut down here: 0x12345 with %hd becomes 0x2345 and prints 9029.
                if (field.size == Field::kShort)
                    value = static_cast<short>(value);
                if (field.size == Field::kChar)
                    value = static_cast<signed char>(value);
                // The negation is done in unsigned arithmetic because the lowest long long has no
                // positive counterpart and negating it as signed would overflow.
                unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                         : static_cast<unsigned long long>(value);
                PutInteger(out, field, magnitude, value < 0, 10, false, L"");
                break;
            }
            case L'u':
            case L'o':
            case L'x':
            case L'X': {
                unsigned long long value = field.size == Field::kLong64 || field.size == Field::kPointerSize
                                               ? va_arg(*args, unsigned long long)
                                               : va_arg(*args, unsigned int);
                if (field.size == Field::kShort)
                    value = static_cast<unsigned short>(value);
                if (field.size == Field::kChar)
                    value = static_cast<unsigned char>(value);
                Field unsignedField = field;
                // The sign flags have no meaning for unsigned conversions, and PutInteger would
                // otherwise print a plus or a blank.
                unsignedField.plus = unsignedField.space = false;
                unsigned base = conversion == L'u' ? 10 : conversion == L'o' ? 8 : 16;
                const wchar_t* prefix = L"";
                // Zero gets no prefix, so %#x prints 0 and not 0x0.
                if (field.alternate && value != 0) {
                    prefix = conversion == L'x'   ? L"0x"
                             : conversion == L'X' ? L"0X"
                             : conversion == L'o' ? L"0"
                                                  : L"";
                }
                PutInteger(out, unsignedField, value, false, base, conversion == L'X', prefix);
                break;
            }
            case L'p': {
                Field pointerField = field;
                pointerField.plus = pointerField.space = pointerField.zero = false;
                // The precision forces the full pointer width, 16 digits in a 64-bit process: 0x1F
                // prints as 000000000000001F and a null pointer as 16 zeros.
                pointerField.precision = static_cast<long>(2 * sizeof(void*));
                auto value = reinterpret_cast<std::uintptr_t>(va_arg(*args, void*));
                PutInteger(out, pointerField, value, false, 16, true, field.alternate ? L"0X" : L"");
                break;
            }
            case L'c':
            case L'C': {
                int value = va_arg(*args, int);
                // An h makes either letter narrow, and a capital C is narrow unless l or w says
                // otherwise. The s and S cases below choose in the same way.
                bool narrow = field.narrowText || (conversion == L'C' && !field.wideText);
                // The narrow value passes through unsigned char so that a byte such as 0xE9
                // becomes character 0xE9 and is not sign-extended.
                wchar_t c = narrow ? static_cast<wchar_t>(static_cast<unsigned char>(value))
                                   : static_cast<wchar_t>(value);
                PutPadded(out, field, 1, [&] { out.Put(c); });
                break;
            }
            case L's':
            case L'S': {
                bool narrow = field.narrowText || (conversion == L'S' && !field.wideText);
                if (narrow) {
                    PutNarrowText(out, field, va_arg(*args, const char*));
                } else {
                    PutWideText(out, field, va_arg(*args, const wchar_t*));
                }
                break;
            }
            case L'e':
            case L'E':
            case L'f':
            case L'F':
            case L'g':
            case L'G':
            case L'a':
            case L'A': {
                // The type read must match the type passed: a float arrives promoted to double,
                // and a long double has its own size and place in the argument list.
                long double value =
                    field.size == Field::kLongDouble ? va_arg(*args, long double) : va_arg(*args, double);
                PutFloat(out, field, conversion, value);
                break;
            }
            case L'%':
                out.Put(L'%');
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

int _vsnwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format,
                  va_list argptr) {
    if (!buffer || sizeOfBuffer == 0 || !format) {
        errno = EINVAL;
        return -1;
    }
    // With a buffer of 8, _TRUNCATE and a count of 20 both give a limit of 7, while a count of 3
    // gives 3. The first two differ in what happens on overflow, at the end of this function.
    bool truncate = count == _TRUNCATE;
    // Without _TRUNCATE the output must fit the buffer; one extra character shows overflow.
    std::size_t limit = truncate || count >= sizeOfBuffer ? sizeOfBuffer - 1 : count;
    // The copy has the real va_list type. A va_list parameter may have decayed to a pointer, as on
    // x86-64, and its address would then not be a va_list*.
    va_list args;
    va_copy(args, argptr);
    Output out(buffer, limit);
    bool valid = Format(out, format, &args);
    va_end(args);
    buffer[out.Length()] = L'\0';
    // The text produced before the unknown conversion stays in the buffer, terminated.
    if (!valid) {
        errno = EINVAL;
        return -1;
    }
    // For "abcdef" and a buffer of 4, _TRUNCATE leaves "abc" and a count of 2 leaves "ab"; both
    // return -1 with errno unchanged. A count of 10 allows more than the buffer holds, so the
    // buffer is emptied and errno is ERANGE.
    if (!out.Overflow()) {
        return static_cast<int>(out.Length());
    }
    if (!truncate && count >= sizeOfBuffer) {
        buffer[0] = L'\0';  // did not fit the buffer at all
        errno = ERANGE;
    }
    return -1;
}

int _snwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int result = _vsnwprintf_s(buffer, sizeOfBuffer, count, format, args);
    va_end(args);
    return result;
}
