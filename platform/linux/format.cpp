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
    Output(wchar_t* buffer, std::size_t limit) : m_buffer(buffer), m_limit(limit) {}
    void Put(wchar_t c) {
        if (m_length < m_limit) {
            m_buffer[m_length++] = c;
        } else {
            m_overflow = true;
        }
    }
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

struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    long width = 0;
    long precision = -1;  // -1: none
    enum Size { kDefault, kChar, kShort, kLong32, kLong64, kPointerSize, kLongDouble } size = kDefault;
    bool narrowText = false;  // h on s/c, or S/C
    bool wideText = false;    // l or w on s/c
};

// Reads a UTF-8 sequence; returns the code point and advances.
char32_t NextUtf8(const unsigned char*& p) {
    char32_t c = *p++;
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
        return 0xFFFD;
    }
    c &= extra == 0 ? 0x7F : extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
    for (int i = 0; i < extra; ++i) {
        if ((*p & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        c = (c << 6) | (*p++ & 0x3F);
    }
    return c;
}

void PutPadded(Output& out, const Spec& spec, long length, auto&& emit) {
    if (!spec.left) {
        out.Repeat(spec.zero ? L'0' : L' ', spec.width - length);  // the 0 flag pads text too
    }
    emit();
    if (spec.left) {
        out.Repeat(L' ', spec.width - length);
    }
}

void PutWideText(Output& out, const Spec& spec, const wchar_t* text) {
    if (!text) {
        text = L"(null)";
    }
    long length = 0;
    while (text[length] && (spec.precision < 0 || length < spec.precision)) {
        ++length;
    }
    PutPadded(out, spec, length, [&] {
        for (long i = 0; i < length; ++i) {
            out.Put(text[i]);
        }
    });
}

void PutNarrowText(Output& out, const Spec& spec, const char* text) {
    if (!text) {
        text = "(null)";
    }
    long length = 0;
    for (auto* p = reinterpret_cast<const unsigned char*>(text);
         *p && (spec.precision < 0 || length < spec.precision); ++length) {
        NextUtf8(p);
    }
    PutPadded(out, spec, length, [&] {
        auto* p = reinterpret_cast<const unsigned char*>(text);
        for (long i = 0; i < length; ++i) {
            out.Put(static_cast<wchar_t>(NextUtf8(p)));
        }
    });
}

void PutInteger(Output& out, const Spec& spec, unsigned long long magnitude, bool negative, unsigned base,
                bool upper, const wchar_t* prefix) {
    wchar_t digits[64];
    int count = 0;
    const wchar_t* set = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    while (magnitude != 0) {
        digits[count++] = set[magnitude % base];
        magnitude /= base;
    }
    long precision = spec.precision < 0 ? 1 : spec.precision;
    long zeros = precision > count ? precision - count : 0;
    wchar_t sign = negative ? L'-' : spec.plus ? L'+' : spec.space ? L' ' : 0;
    long prefixLength = static_cast<long>(std::wcslen(prefix));
    long length = (sign ? 1 : 0) + prefixLength + zeros + count;
    // The 0 flag pads with zeros after sign and prefix; a precision cancels it.
    bool zeroPad = spec.zero && !spec.left && spec.precision < 0;
    if (zeroPad && spec.width > length) {
        zeros += spec.width - length;
        length = spec.width;
    }
    Spec padding = spec;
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
void PutFloat(Output& out, const Spec& spec, wchar_t conversion, long double value) {
    wchar_t format[16];
    wchar_t* f = format;
    *f++ = L'%';
    if (spec.plus) {
        *f++ = L'+';
    }
    if (spec.space) {
        *f++ = L' ';
    }
    if (spec.alternate) {
        *f++ = L'#';
    }
    *f++ = L'.';
    *f++ = L'*';
    *f++ = L'L';
    *f++ = conversion;
    *f = L'\0';
    wchar_t text[400];
    int precision = static_cast<int>(spec.precision < 0 ? 6 : spec.precision < 300 ? spec.precision : 300);
    int length = std::swprintf(text, sizeof text / sizeof text[0] - 1, format, precision, value);
    if (length < 0) {
        return;
    }
    bool exponential = conversion != L'f' && conversion != L'F' && conversion != L'a' && conversion != L'A';
    wchar_t* e = exponential ? std::wcspbrk(text, L"eE") : nullptr;
    if (e && (e[1] == L'+' || e[1] == L'-') && std::wcslen(e + 2) == 2) {
        std::wmemmove(e + 3, e + 2, 3);  // two digits and the terminator
        e[2] = L'0';
        ++length;
    }
    long signLength = (text[0] == L'+' || text[0] == L'-' || text[0] == L' ') ? 1 : 0;
    bool finite = std::iswdigit(static_cast<wint_t>(text[signLength])) != 0;
    long pad = spec.width > length ? spec.width - length : 0;
    if (!spec.left && !(spec.zero && finite)) {
        out.Repeat(L' ', pad);
    }
    for (long i = 0; i < signLength; ++i) {
        out.Put(text[i]);
    }
    if (!spec.left && spec.zero && finite) {
        out.Repeat(L'0', pad);  // zeros go after the sign
    }
    for (long i = signLength; i < length; ++i) {
        out.Put(text[i]);
    }
    if (spec.left) {
        out.Repeat(L' ', pad);
    }
}

// Formats into `out`; va_list passed by pointer so every conversion consumes from one list.
// False for a conversion the runtime does not know (including %n and a lone % at the end): the
// output then stops there, as the Microsoft runtime's does.
bool Format(Output& out, const wchar_t* format, va_list* args) {
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%') {
            out.Put(*p);
            continue;
        }
        ++p;  // past the %
        Spec spec;
        for (;; ++p) {
            if (*p == L'-')
                spec.left = true;
            else if (*p == L'+')
                spec.plus = true;
            else if (*p == L' ')
                spec.space = true;
            else if (*p == L'#')
                spec.alternate = true;
            else if (*p == L'0')
                spec.zero = true;
            else
                break;
        }
        if (*p == L'*') {
            int width = va_arg(*args, int);
            if (width < 0) {
                spec.left = true;
                width = -width;
            }
            spec.width = width;
            ++p;
        } else {
            while (*p >= L'0' && *p <= L'9') {
                spec.width = spec.width * 10 + (*p++ - L'0');
            }
        }
        if (*p == L'.') {
            ++p;
            spec.precision = 0;
            if (*p == L'*') {
                int precision = va_arg(*args, int);
                spec.precision = precision < 0 ? -1 : precision;
                ++p;
            } else {
                while (*p >= L'0' && *p <= L'9') {
                    spec.precision = spec.precision * 10 + (*p++ - L'0');
                }
            }
        }
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            spec.size = Spec::kLong64;
            p += 3;
        } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
            spec.size = Spec::kLong32;
            p += 3;
        } else if (*p == L'I' || *p == L'z' || *p == L't' || *p == L'j') {
            spec.size = *p == L'j' ? Spec::kLong64 : Spec::kPointerSize;
            ++p;
        } else if (p[0] == L'h' && p[1] == L'h') {
            spec.size = Spec::kChar;
            p += 2;
        } else if (*p == L'h') {
            spec.size = Spec::kShort;
            spec.narrowText = true;
            ++p;
        } else if (p[0] == L'l' && p[1] == L'l') {
            spec.size = Spec::kLong64;
            p += 2;
        } else if (*p == L'l' || *p == L'w') {
            spec.size = Spec::kLong32;
            spec.wideText = true;
            ++p;
        } else if (*p == L'L') {
            spec.size = Spec::kLongDouble;
            ++p;
        }

        wchar_t conversion = *p;
        switch (conversion) {
            case L'd':
            case L'i': {
                long long value = spec.size == Spec::kLong64 || spec.size == Spec::kPointerSize
                                      ? va_arg(*args, long long)
                                      : static_cast<long long>(va_arg(*args, int));
                if (spec.size == Spec::kShort)
                    value = static_cast<short>(value);
                if (spec.size == Spec::kChar)
                    value = static_cast<signed char>(value);
                unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                         : static_cast<unsigned long long>(value);
                PutInteger(out, spec, magnitude, value < 0, 10, false, L"");
                break;
            }
            case L'u':
            case L'o':
            case L'x':
            case L'X': {
                unsigned long long value = spec.size == Spec::kLong64 || spec.size == Spec::kPointerSize
                                               ? va_arg(*args, unsigned long long)
                                               : va_arg(*args, unsigned int);
                if (spec.size == Spec::kShort)
                    value = static_cast<unsigned short>(value);
                if (spec.size == Spec::kChar)
                    value = static_cast<unsigned char>(value);
                Spec unsignedSpec = spec;
                unsignedSpec.plus = unsignedSpec.space = false;
                unsigned base = conversion == L'u' ? 10 : conversion == L'o' ? 8 : 16;
                const wchar_t* prefix = L"";
                if (spec.alternate && value != 0) {
                    prefix = conversion == L'x'   ? L"0x"
                             : conversion == L'X' ? L"0X"
                             : conversion == L'o' ? L"0"
                                                  : L"";
                }
                PutInteger(out, unsignedSpec, value, false, base, conversion == L'X', prefix);
                break;
            }
            case L'p': {
                Spec pointerSpec = spec;
                pointerSpec.plus = pointerSpec.space = pointerSpec.zero = false;
                pointerSpec.precision = static_cast<long>(2 * sizeof(void*));
                auto value = reinterpret_cast<std::uintptr_t>(va_arg(*args, void*));
                PutInteger(out, pointerSpec, value, false, 16, true, spec.alternate ? L"0X" : L"");
                break;
            }
            case L'c':
            case L'C': {
                int value = va_arg(*args, int);
                bool narrow = spec.narrowText || (conversion == L'C' && !spec.wideText);
                wchar_t c = narrow ? static_cast<wchar_t>(static_cast<unsigned char>(value))
                                   : static_cast<wchar_t>(value);
                PutPadded(out, spec, 1, [&] { out.Put(c); });
                break;
            }
            case L's':
            case L'S': {
                bool narrow = spec.narrowText || (conversion == L'S' && !spec.wideText);
                if (narrow) {
                    PutNarrowText(out, spec, va_arg(*args, const char*));
                } else {
                    PutWideText(out, spec, va_arg(*args, const wchar_t*));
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
                long double value =
                    spec.size == Spec::kLongDouble ? va_arg(*args, long double) : va_arg(*args, double);
                PutFloat(out, spec, conversion, value);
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
    bool truncate = count == _TRUNCATE;
    // Without _TRUNCATE the output must fit the buffer; one extra character shows overflow.
    std::size_t limit = truncate || count >= sizeOfBuffer ? sizeOfBuffer - 1 : count;
    va_list args;
    va_copy(args, argptr);
    Output out(buffer, limit);
    bool valid = Format(out, format, &args);
    va_end(args);
    buffer[out.Length()] = L'\0';
    if (!valid) {
        errno = EINVAL;
        return -1;
    }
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
