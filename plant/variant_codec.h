// VARIANT <-> the wire's Variant message (plant/proto/tagtable.proto): every value type the
// plant's tag data uses, scalars and 1-D or 2-D arrays of them (arrays of VT_VARIANT nest).
//
// Encoding fails with kUnrepresentableValue for a type the wire has no field for (interfaces,
// by-reference values, decimals, currency); decoding fails with it for a message that breaks the
// encoding (an unknown type, an element count that does not match the bounds, too many
// dimensions, nesting deeper than kMaxVariantDepth), and leaves *out VT_EMPTY. Neither throws.
// Not synchronised: plain functions over caller-owned values.
#pragma once

#include <string>

#include "platform/win32.h"
#include "tagtable.pb.h"

namespace ttmx::plant {

// The value cannot be carried by the wire encoding (a VARTYPE it lacks, or a malformed message).
inline const HRESULT kUnrepresentableValue = DISP_E_BADVARTYPE;
// Arrays of VARIANT may hold arrays; deeper nesting than this is refused on both sides.
inline constexpr int kMaxVariantDepth = 8;
// Arrays of more dimensions are refused (the tag-table calls use one or two).
inline constexpr int kMaxArrayDimensions = 2;

HRESULT EncodeVariant(const VARIANT& value, Variant* out);
// *out must be initialised (VariantInit); its old content is cleared first.
HRESULT DecodeVariant(const Variant& value, VARIANT* out);

}  // namespace ttmx::plant
