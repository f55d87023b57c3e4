// For tests: the plant's wire codec with values a tag server or a caller might hold: any scalar
// type with any bits (NaNs and denormals among them), strings of any code units (NULs, lone
// surrogates, units beyond U+10FFFF), arrays of one to three dimensions with bounds at the edges of
// 32 bits, arrays of VARIANT nested past the codec's depth, and a few types the wire lacks. A
// value the encoder accepts must come back from the peer's bytes exactly as it left; one it
// refuses must be refused for the reason the value gives, with the code for that reason.
#include <cstring>
#include <limits>
#include <string>

#include "comkit/variant.h"
#include "plant/variant_codec.h"
#include "tests/fuzz/fuzz_target.h"

namespace ttmx::fuzz {
namespace {

using plant::kMaxArrayDimensions;
using plant::kMaxVariantDepth;

// Why the generated value must be refused; none when it must cross.
struct Expected {
    bool unrepresentable = false;  // a type the wire lacks, too many dimensions, too deep
    bool outOfRange = false;       // array bounds beyond 32 bits
};

constexpr VARTYPE kScalarTypes[] = {VT_EMPTY, VT_NULL, VT_I1,  VT_UI1,  VT_I2,    VT_UI2,
                                    VT_I4,    VT_UI4,  VT_I8,  VT_UI8,  VT_INT,   VT_UINT,
                                    VT_ERROR, VT_BOOL, VT_R4,  VT_R8,   VT_DATE,  VT_BSTR};
constexpr VARTYPE kElementTypes[] = {VT_I1,  VT_UI1,  VT_I2, VT_UI2, VT_I4,   VT_UI4, VT_I8,   VT_UI8,
                                     VT_INT, VT_UINT, VT_ERROR, VT_BOOL, VT_R4, VT_R8, VT_DATE, VT_BSTR,
                                     VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT};

// How many bytes of a scalar of this type hold its value.
size_t SizeOf(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
        case VT_R4:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
            return 8;
        default:
            return 0;
    }
}

wchar_t MakeUnit(FuzzInput& input) {
    static constexpr uint32_t kEdges[] = {0,      'A',    0x7F,   0x80,    0x7FF,    0x800,     0xD7FF,
                                          0xD800, 0xDBFF, 0xDC00, 0xDFFF,  0xE000,   0xFFFD,    0xFFFF,
                                          0x10000, 0x10FFFF, 0x110000, 0x2FCFEB21, 0x7FFFFFFF, 0xFFFFFFFF};
    uint32_t unit = input.Byte() % 2 ? input.Pick(kEdges) : input.U32();
    if (sizeof(wchar_t) == 2) {
        unit &= 0xFFFF;
    }
    return static_cast<wchar_t>(unit);
}

BSTR MakeText(FuzzInput& input) {
    if (input.Byte() % 16 == 0) {
        return nullptr;
    }
    std::wstring text(input.Below(24), L'\0');
    for (wchar_t& unit : text) {
        unit = MakeUnit(input);
    }
    BSTR bstr = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    FUZZ_CHECK(bstr);
    return bstr;
}

// A scalar of type vt with bits from the input, stored at `data`.
void MakeScalar(FuzzInput& input, VARTYPE vt, void* data) {
    if (vt == VT_BSTR) {
        *static_cast<BSTR*>(data) = MakeText(input);
        return;
    }
    uint8_t bits[8] = {};
    for (size_t i = 0; i < SizeOf(vt); ++i) {
        bits[i] = input.Byte();
    }
    std::memcpy(data, bits, SizeOf(vt));
}

LONG MakeLowerBound(FuzzInput& input) {
    static constexpr LONG kBounds[] = {0,
                                       1,
                                       -1,
                                       std::numeric_limits<LONG>::min(),
                                       std::numeric_limits<LONG>::min() + 1,
                                       std::numeric_limits<LONG>::max(),
                                       std::numeric_limits<LONG>::max() - 1,
                                       std::numeric_limits<LONG>::max() - 2};
    return input.Byte() % 4 ? input.Pick(kBounds) : static_cast<LONG>(input.U32());
}

void MakeVariant(FuzzInput& input, int depth, VARIANT* out, Expected* expected);

void MakeArray(FuzzInput& input, int depth, VARIANT* out, Expected* expected) {
    const VARTYPE elementType = input.Pick(kElementTypes);
    const UINT dimensions = 1 + input.Below(kMaxArrayDimensions + 1);
    if (dimensions > static_cast<UINT>(kMaxArrayDimensions)) {
        expected->unrepresentable = true;
    }
    SAFEARRAYBOUND bounds[kMaxArrayDimensions + 1] = {};
    for (UINT d = 0; d < dimensions; ++d) {
        bounds[d].lLbound = MakeLowerBound(input);
        bounds[d].cElements = input.Below(4);
        const int64_t upper = int64_t{bounds[d].lLbound} + bounds[d].cElements - 1;
        if (upper < std::numeric_limits<LONG>::min() || upper > std::numeric_limits<LONG>::max()) {
            expected->outOfRange = true;
        }
    }
    SAFEARRAY* array = SafeArrayCreate(elementType, dimensions, bounds);
    FUZZ_CHECK(array);
    size_t count = 1;
    for (UINT d = 0; d < dimensions; ++d) {
        count *= bounds[d].cElements;
    }
    void* data = nullptr;
    FUZZ_CHECK(SafeArrayAccessData(array, &data) == S_OK);
    for (size_t i = 0; i < count; ++i) {
        BYTE* at = static_cast<BYTE*>(data) + i * SafeArrayGetElemsize(array);
        if (elementType == VT_VARIANT) {
            MakeVariant(input, depth + 1, reinterpret_cast<VARIANT*>(at), expected);
        } else {
            MakeScalar(input, elementType, at);
        }
    }
    SafeArrayUnaccessData(array);
    out->vt = VT_ARRAY | elementType;
    out->parray = array;
}

void MakeVariant(FuzzInput& input, int depth, VARIANT* out, Expected* expected) {
    VariantInit(out);
    if (depth > kMaxVariantDepth) {
        expected->unrepresentable = true;
    }
    const uint8_t kind = input.Byte();
    if (kind % 4 == 0 && depth <= kMaxVariantDepth + 1) {
        MakeArray(input, depth, out, expected);
    } else if (kind % 32 == 1) {
        // Types without an encoding: currency bits, and a null interface.
        expected->unrepresentable = true;
        out->vt = kind % 64 == 1 ? VT_CY : VT_UNKNOWN;
        out->punkVal = nullptr;
    } else {
        out->vt = input.Pick(kScalarTypes);
        MakeScalar(input, out->vt, &out->llVal);
    }
}

std::wstring_view TextOf(BSTR text) {
    return std::wstring_view(text ? text : L"", SysStringLen(text));
}

bool SameScalar(VARTYPE vt, const void* a, const void* b) {
    if (vt == VT_BSTR) {
        return TextOf(*static_cast<const BSTR*>(a)) == TextOf(*static_cast<const BSTR*>(b));
    }
    return std::memcmp(a, b, SizeOf(vt)) == 0;
}

bool Same(const VARIANT& a, const VARIANT& b);

bool SameArray(VARTYPE elementType, SAFEARRAY* a, SAFEARRAY* b) {
    if (SafeArrayGetDim(a) != SafeArrayGetDim(b) || SafeArrayGetElemsize(a) != SafeArrayGetElemsize(b)) {
        return false;
    }
    size_t count = 1;
    for (UINT d = 0; d < a->cDims; ++d) {
        if (a->rgsabound[d].cElements != b->rgsabound[d].cElements ||
            a->rgsabound[d].lLbound != b->rgsabound[d].lLbound) {
            return false;
        }
        count *= a->rgsabound[d].cElements;
    }
    const auto* left = static_cast<const BYTE*>(a->pvData);
    const auto* right = static_cast<const BYTE*>(b->pvData);
    const size_t size = SafeArrayGetElemsize(a);
    for (size_t i = 0; i < count; ++i) {
        const bool same = elementType == VT_VARIANT
                              ? Same(*reinterpret_cast<const VARIANT*>(left + i * size),
                                     *reinterpret_cast<const VARIANT*>(right + i * size))
                              : SameScalar(elementType, left + i * size, right + i * size);
        if (!same) {
            return false;
        }
    }
    return true;
}

bool Same(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt) {
        return false;
    }
    if (a.vt & VT_ARRAY) {
        return SameArray(a.vt & VT_TYPEMASK, a.parray, b.parray);
    }
    return SameScalar(a.vt, &a.llVal, &b.llVal);
}

}  // namespace
}  // namespace ttmx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ttmx;
    fuzz::FuzzInput input(data, size);
    fuzz::Expected expected;
    comkit::CComVariant value;
    fuzz::MakeVariant(input, 0, value.put(), &expected);

    plant::Variant wire;
    const HRESULT hr = plant::EncodeVariant(value.Get(), &wire);
    if (expected.unrepresentable || expected.outOfRange) {
        FUZZ_CHECK((expected.unrepresentable && hr == plant::kUnrepresentableValue) ||
                   (expected.outOfRange && hr == plant::kValueOutOfRange));
        FUZZ_CHECK(wire.ByteSizeLong() == 0);
        return 0;
    }
    FUZZ_CHECK(hr == S_OK);
    plant::Variant parsed;
    FUZZ_CHECK(parsed.ParseFromString(wire.SerializeAsString()));
    comkit::CComVariant decoded;
    FUZZ_CHECK(plant::DecodeVariant(parsed, decoded.put()) == S_OK);
    FUZZ_CHECK(fuzz::Same(value.Get(), decoded.Get()));
    return 0;
}
