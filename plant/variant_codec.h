// VARIANT <-> the wire's Variant message (plant/proto/tagtable.proto): every value type the
// plant's tag data uses, scalars and 1-D or 2-D arrays of them (arrays of VT_VARIANT nest).
//
// Every value the encoder accepts decodes to the same value: the same type, the same bits of a
// number, the same code units of a string (a null BSTR counts as the empty string, as it does
// everywhere in COM), the same bounds and elements of an array. Encoding fails with
// kUnrepresentableValue for a type the wire has no field for (interfaces, by-reference values,
// decimals, currency) or an array whose elements are not of its type's size, and with
// kValueOutOfRange for an array dimension whose bounds are not 32-bit signed integers. Decoding
// fails with kUnrepresentableValue for a message that breaks the encoding (an unknown type, an
// element count that does not match the bounds, too many dimensions, nesting deeper than
// kMaxVariantDepth, text that is not well-formed UTF-8), and with kValueOutOfRange for a number, a
// bound or a code unit that the type cannot hold on this platform (it is never wrapped); *out is
// then VT_EMPTY. Counts and bounds are computed in 64 bits. Neither function throws.
// Not synchronised: plain functions over caller-owned values.
#pragma once

#include <string>

#include "platform/win32.h"
#include "tagtable.pb.h"

namespace ttmx::plant {

// The value cannot be carried by the wire encoding (a VARTYPE it lacks, or a malformed message).
inline const HRESULT kUnrepresentableValue = DISP_E_BADVARTYPE;
// A number, an array bound or a code unit beyond what its type holds.
inline const HRESULT kValueOutOfRange = DISP_E_OVERFLOW;
// Arrays of VARIANT may hold arrays; deeper nesting than this is refused on both sides.
inline constexpr int kMaxVariantDepth = 8;
// Arrays of more dimensions are refused (the tag-table calls use one or two).
inline constexpr int kMaxArrayDimensions = 2;

HRESULT EncodeVariant(const VARIANT& value, Variant* out);
// A string argument of a call (a tag name, a prefix), which travels as UTF-8: kUnrepresentableValue
// (and *out unchanged) when it is not well-formed Unicode. A null BSTR is the empty string.
HRESULT EncodeText(BSTR text, std::string* out);
// *out must be initialised (VariantInit); its old content is cleared first.
HRESULT DecodeVariant(const Variant& value, VARIANT* out);

}  // namespace ttmx::plant
