// The parts of the Microsoft C runtime the system uses that glibc lacks or spells differently.
#pragma once

#include <cstdarg>
#include <cwchar>

#include "platform/linux/win_types.h"

#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<std::size_t>(-1))
#endif

// Bounded wide formatting with Microsoft format semantics: in these wide formats %s and %c take
// wide arguments, %hs/%S and %hc/%C narrow ones (decoded as UTF-8), %l on integers means 32 bits,
// %I64 64 bits, %p prints the pointer as upper-case hex digits without prefix, the 0 flag pads
// text too, exponents have three digits, and an unknown conversion ends the output with -1.
// With count == _TRUNCATE at most sizeOfBuffer-1 characters and the terminator are written and
// -1 is returned when the output was cut; otherwise the result is the number of characters
// written. With a count, at most count characters are written; output longer than count gives -1,
// output that does not fit the buffer empties it and gives -1.
int _vsnwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format,
                  va_list argptr);
int _snwprintf_s(wchar_t* buffer, std::size_t sizeOfBuffer, std::size_t count, const wchar_t* format, ...);

template <std::size_t N>
int _vsnwprintf_s(wchar_t (&buffer)[N], std::size_t count, const wchar_t* format, va_list argptr) {
    return _vsnwprintf_s(buffer, N, count, format, argptr);
}
template <std::size_t N>
int _snwprintf_s(wchar_t (&buffer)[N], std::size_t count, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int result = _vsnwprintf_s(buffer, N, count, format, args);
    va_end(args);
    return result;
}

// Case-insensitive comparison (letters compare as lower case): <0, 0, >0.
int _wcsicmp(const wchar_t* string1, const wchar_t* string2);
int _wcsnicmp(const wchar_t* string1, const wchar_t* string2, std::size_t count);
