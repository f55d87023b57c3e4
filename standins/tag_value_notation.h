// The value notation: how a tag value is written as text, in plant files (standins/plant_file.h)
// and in the demo host's report lines. One token, a kind and its text:
//   i4:<integer>       VT_I4, a decimal integer
//   r8:<number>        VT_R8, a decimal number; written as "%g" writes it, with as many more
//                      digits as it takes to read back as the very same number
//   bool:true|false    VT_BOOL
//   bstr:<text>        VT_BSTR, everything after the colon as it is (a null string is written as
//                      the empty text)
//   empty              VT_EMPTY
// Kinds are written in small letters and read only so. Other types have no notation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "comkit/variant.h"
#include "platform/win32.h"

namespace ttmx::standins {

// The value that `text` writes; false (and *value unchanged) when it is not in the notation.
bool ParseTagValue(std::wstring_view text, comkit::CComVariant* value);
// The notation of a value; none for a type that the notation does not have.
std::optional<std::wstring> FormatTagValue(const VARIANT& value);

// The numbers of the notation, also those that a plant file gives outside values (a tag's
// quality, state and time stamp, a tag state's identifier): the whole text must be the number,
// with nothing before or after it (no blank, no NUL). An integer is decimal, with an optional
// sign, within LONG's range (32 bits on every platform); anything beyond is refused, never
// wrapped. A number is what wcstod reads (also inf and nan) and is refused when it is beyond a
// double's range or so small that it would read as zero.
bool ParseInteger(std::wstring_view text, LONG* value);
bool ParseNumber(std::wstring_view text, double* value);

}  // namespace ttmx::standins
