/*
 * Converts between COM VARIANTs and their protobuf form, in both directions. EncodeVariant and
 * DecodeVariant start the recursive Encode and Decode at depth 0; these send plain values to the
 * scalar functions and arrays to the array functions, which come back to them for elements that
 * are VARIANTs themselves. InfoOf is the table both directions share: it decides which types are
 * accepted, which field carries them and how wide an array element is. The scalar functions do not
 * check the type again, so their callers must have consulted that table first. There is no shared
 * mutable state.
 */
#include "plant/variant_codec.h"

#include <cstring>
#include <limits>
#include <type_traits>

#include "standins/unicode_text.h"

namespace ttmx::plant {
namespace {

// Selects the field of the message that holds the value; None means that the type alone says
// everything.
enum class Payload { None, Integer, Real, Text };

struct TypeInfo {
    Payload payload;
    size_t size;     // of one array element
    int64_t lowest;  // the integer range (Payload::Integer)
    int64_t highest;
};

constexpr int64_t kInt64Lowest = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Highest = std::numeric_limits<int64_t>::max();

// How a scalar of this type is carried; false for a type without an encoding.
bool InfoOf(VARTYPE vt, TypeInfo* info) {
    switch (vt) {
        // Size 0 is never used for stepping through an array, since IsArrayElementType refuses
        // both of these types.
        case VT_EMPTY:
        case VT_NULL:
            *info = {Payload::None, 0, 0, 0};
            return true;
        case VT_I1:
            *info = {Payload::Integer, sizeof(CHAR), -128, 127};
            return true;
        case VT_UI1:
            *info = {Payload::Integer, sizeof(BYTE), 0, 0xFF};
            return true;
        case VT_I2:
        // VT_BOOL takes the whole 16-bit range and not just 0 and -1, so an unusual value such as
        // 5 comes back as 5.
        case VT_BOOL:
            *info = {Payload::Integer, sizeof(SHORT), -32768, 32767};
            return true;
        case VT_UI2:
            *info = {Payload::Integer, sizeof(USHORT), 0, 0xFFFF};
            return true;
        case VT_I4:
        case VT_INT:
        // An error code travels as a signed number: E_INVALIDARG, 0x80070057, is carried as
        // -2147024809.
        case VT_ERROR:
            *info = {Payload::Integer, sizeof(LONG), std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max()};
            return true;
        case VT_UI4:
        case VT_UINT:
            *info = {Payload::Integer, sizeof(ULONG), 0, 0xFFFFFFFF};
            return true;
        case VT_I8:
        // The upper half of the unsigned range appears negative on the wire: 0xFFFFFFFFFFFFFFFF is
        // carried as -1, and WriteInteger casts it back.
        case VT_UI8:  // carried as its 64 bits
            *info = {Payload::Integer, sizeof(LONGLONG), kInt64Lowest, kInt64Highest};
            return true;
        case VT_R4:
            *info = {Payload::Real, sizeof(FLOAT), 0, 0};
            return true;
        case VT_R8:
        case VT_DATE:
            *info = {Payload::Real, sizeof(DOUBLE), 0, 0};
            return true;
        case VT_BSTR:
            *info = {Payload::Text, sizeof(BSTR), 0, 0};
            return true;
        // By-reference types end here as well, because the flag is part of vt and the combined
        // number matches no case.
        default:
            return false;
    }
}

// Accepts what InfoOf accepts, less the two types without a value, plus VT_VARIANT, which is legal
// only as an element type. *size is the step between elements.
bool IsArrayElementType(VARTYPE vt, size_t* size) {
    if (vt == VT_VARIANT) {
        *size = sizeof(VARIANT);
        return true;
    }
    TypeInfo info;
    if (vt == VT_EMPTY || vt == VT_NULL || !InfoOf(vt, &info)) {
        return false;
    }
    *size = info.size;
    return true;
}

// The integer of an integer-typed scalar stored at `data`.
int64_t ReadInteger(VARTYPE vt, const void* data) {
    // Each case reads exactly the type's own width, as `data` may point into a packed array, and
    // widens by the type's signedness.
    switch (vt) {
        case VT_I1:
            return *static_cast<const CHAR*>(data);
        case VT_UI1:
            return *static_cast<const BYTE*>(data);
        case VT_I2:
        case VT_BOOL:
            return *static_cast<const SHORT*>(data);
        case VT_UI2:
            return *static_cast<const USHORT*>(data);
        case VT_I8:
            return *static_cast<const LONGLONG*>(data);
        case VT_UI8:
            return static_cast<int64_t>(*static_cast<const ULONGLONG*>(data));
        case VT_UI4:
        case VT_UINT:
            return *static_cast<const ULONG*>(data);
        default:
            return *static_cast<const LONG*>(data);  // VT_I4, VT_INT, VT_ERROR
    }
}

// Stores an integer already checked against the type's range.
void WriteInteger(VARTYPE vt, int64_t value, void* data) {
    switch (vt) {
        case VT_I1:
            *static_cast<CHAR*>(data) = static_cast<CHAR>(value);
            break;
        case VT_UI1:
            *static_cast<BYTE*>(data) = static_cast<BYTE>(value);
            break;
        case VT_I2:
        case VT_BOOL:
            *static_cast<SHORT*>(data) = static_cast<SHORT>(value);
            break;
        case VT_UI2:
            *static_cast<USHORT*>(data) = static_cast<USHORT>(value);
            break;
        case VT_I8:
            *static_cast<LONGLONG*>(data) = value;
            break;
        case VT_UI8:
            *static_cast<ULONGLONG*>(data) = static_cast<ULONGLONG>(value);
            break;
        case VT_UI4:
        case VT_UINT:
            *static_cast<ULONG*>(data) = static_cast<ULONG>(value);
            break;
        default:
            *static_cast<LONG*>(data) = static_cast<LONG>(value);
            break;
    }
}

// A float as a double, exactly. A NaN is widened bit by bit: the processor's conversion would
// set the quiet bit of a signalling NaN, and the value would not come back as it left.
double WidenFloat(FLOAT value) {
    // Only a NaN differs from itself, so every other value, infinities included, takes the
    // ordinary exact conversion.
    if (value == value) {
        return value;
    }
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const uint64_t sign = static_cast<uint64_t>(bits >> 31) << 63;
    const uint64_t payload = static_cast<uint64_t>(bits & 0x7FFFFF) << 29;
    // The 23 mantissa bits move to the top of the double's 52, hence the shift by 29. The
    // signalling NaN 0x7F800001 becomes 0x7FF0000020000000.
    const uint64_t wide = sign | (uint64_t{0x7FF} << 52) | payload;
    double result = 0;
    std::memcpy(&result, &wide, sizeof result);
    return result;
}

// The float that WidenFloat makes `value` of; false when no float widens to it.
bool NarrowToFloat(double value, FLOAT* out) {
    if (value == value) {
        const auto narrowed = static_cast<FLOAT>(value);
        // The round trip shows whether anything was lost: 0.5 passes, while the double 0.1 has
        // more digits than a float keeps and is refused.
        if (static_cast<double>(narrowed) != value) {
            return false;  // out of range, or digits a float lacks
        }
        *out = narrowed;
        return true;
    }
    uint64_t wide = 0;
    std::memcpy(&wide, &value, sizeof wide);
    // WidenFloat leaves the low 29 bits zero, so a bit set there cannot have come from a float.
    if (wide & ((uint64_t{1} << 29) - 1)) {
        return false;  // a payload a float cannot carry
    }
    // Reverses the widening: 0x7FF0000020000000 gives 0x7F800001 again. The mantissa cannot end up
    // zero, which would mean infinity, because a NaN's is nonzero and its low 29 bits were just
    // found clear.
    const uint32_t bits = static_cast<uint32_t>((wide >> 63) << 31) | (uint32_t{0xFF} << 23) |
                          static_cast<uint32_t>((wide >> 29) & 0x7FFFFF);
    std::memcpy(out, &bits, sizeof bits);
    return true;
}

// A string that is not well-formed Unicode is carried as its code units, 4 bytes each, little
// endian; a unit that this platform's wchar_t cannot hold is refused.
constexpr size_t kUnitBytes = 4;

// The lone surrogate 0xD800, for example, becomes the bytes 00 D8 00 00.
std::string UnitsOf(std::wstring_view text) {
    std::string units;
    units.reserve(text.size() * kUnitBytes);
    for (wchar_t c : text) {
        const auto unit = static_cast<uint32_t>(c);
        for (size_t k = 0; k < kUnitBytes; ++k) {
            units += static_cast<char>((unit >> (8 * k)) & 0xFF);
        }
    }
    return units;
}

HRESULT TextOfUnits(const std::string& units, std::wstring* text) {
    // A length that is not a multiple of four would leave a partial unit at the end.
    if (units.size() % kUnitBytes != 0) {
        return kUnrepresentableValue;
    }
    text->resize(units.size() / kUnitBytes);
    for (size_t i = 0; i < text->size(); ++i) {
        uint32_t unit = 0;
        for (size_t k = 0; k < kUnitBytes; ++k) {
            // Without the step through unsigned char, a byte such as 0xD8 could be sign-extended
            // and set all the higher bits of the unit.
            unit |= static_cast<uint32_t>(static_cast<unsigned char>(units[i * kUnitBytes + k])) << (8 * k);
        }
        // Matters where wchar_t has 16 bits: 0x1F600 is refused there instead of being cut to
        // 0xF600. With 32 bits the test cannot fail.
        if (unit > std::numeric_limits<std::make_unsigned_t<wchar_t>>::max()) {
            return kValueOutOfRange;
        }
        (*text)[i] = static_cast<wchar_t>(unit);
    }
    return S_OK;
}

// The payload of the scalar of type vt stored at `data` (a VARIANT's union, or an array element).
void EncodeScalar(VARTYPE vt, const void* data, Variant* out) {
    // Zeroed, so a type unknown to InfoOf would count as Payload::None and store only its vt;
    // callers rule such types out beforehand.
    TypeInfo info{};
    InfoOf(vt, &info);
    out->set_vt(vt);
    switch (info.payload) {
        case Payload::Integer:
            out->set_integer(ReadInteger(vt, data));
            break;
        case Payload::Real:
            out->set_real(vt == VT_R4 ? WidenFloat(*static_cast<const FLOAT*>(data))
                                      : *static_cast<const DOUBLE*>(data));
            break;
        case Payload::Text: {
            const BSTR bstr = *static_cast<const BSTR*>(data);
            // The length comes from the BSTR's prefix, not from a terminator, so embedded null
            // characters survive. SysStringLen gives 0 for a null BSTR.
            const std::wstring_view text(bstr ? bstr : L"", SysStringLen(bstr));
            // UTF-8 is the normal form and code units the fallback. Only one of the two fields may
            // be filled, as DecodeScalar refuses a message that has both.
            if (!standins::UnicodeToUtf8(text, out->mutable_text())) {
                out->set_text_units(UnitsOf(text));
            }
            break;
        }
        case Payload::None:
            break;
    }
}

// Writes to `data` only on success, except that for Payload::None it writes nothing at all. A BSTR
// stored there belongs to whoever owns the slot.
HRESULT DecodeScalar(VARTYPE vt, const Variant& in, void* data) {
    TypeInfo info{};
    InfoOf(vt, &info);
    switch (info.payload) {
        case Payload::Integer:
            // Must precede WriteInteger, whose casts would wrap silently: 300 sent as VT_UI1 would
            // be stored as 44.
            if (in.integer() < info.lowest || in.integer() > info.highest) {
                return kValueOutOfRange;
            }
            WriteInteger(vt, in.integer(), data);
            break;
        case Payload::Real:
            if (vt != VT_R4) {
                *static_cast<DOUBLE*>(data) = in.real();
            } else if (!NarrowToFloat(in.real(), static_cast<FLOAT*>(data))) {
                return kValueOutOfRange;
            }
            break;
        case Payload::Text: {
            std::wstring text;
            // An empty text_units means that `text` is the one in use; when both are empty the
            // value is the empty string.
            if (!in.text_units().empty()) {
                if (!in.text().empty()) {
                    return kUnrepresentableValue;  // one string, two spellings
                }
                if (HRESULT hr = TextOfUnits(in.text_units(), &text); FAILED(hr)) {
                    return hr;
                }
            } else if (!standins::Utf8ToUnicode(in.text(), &text)) {
                return kUnrepresentableValue;
            }
            // SysAllocStringLen takes a UINT length, so a longer string would otherwise be cut by
            // the cast below.
            if (text.size() > std::numeric_limits<UINT>::max()) {
                return kValueOutOfRange;
            }
            BSTR bstr = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (!bstr) {
                return E_OUTOFMEMORY;
            }
            *static_cast<BSTR*>(data) = bstr;
            break;
        }
        case Payload::None:
            break;
    }
    return S_OK;
}

// Declared ahead because the array functions call these for VARIANT elements, and these call the
// array functions.
HRESULT Encode(const VARIANT& value, Variant* out, int depth);
HRESULT Decode(const Variant& value, VARIANT* out, int depth);

// Accesses a SAFEARRAY's data for the holder's lifetime.
class ArrayData {
  public:
    explicit ArrayData(SAFEARRAY* array) : m_array(array) {
        if (FAILED(m_hr = SafeArrayAccessData(array, &m_data))) {
            m_data = nullptr;
        }
    }
    ~ArrayData() {
        // Unlocks only what was locked: after a failed access m_data is null.
        if (m_data) {
            SafeArrayUnaccessData(m_array);
        }
    }
    // A copy would release the same lock a second time.
    ArrayData(const ArrayData&) = delete;
    ArrayData& operator=(const ArrayData&) = delete;
    HRESULT Status() const { return m_hr; }
    // Plain pointer arithmetic without a check: Status() must have succeeded and index must be
    // below the element count.
    BYTE* Element(uint64_t index, size_t elementSize) const {
        return static_cast<BYTE*>(m_data) + index * elementSize;
    }

  private:
    SAFEARRAY* m_array;
    void* m_data = nullptr;
    HRESULT m_hr = S_OK;
};

// Whether a dimension's lower and upper bound are both 32-bit signed integers, computed in 64 bits.
bool BoundsFit(int64_t lower, uint64_t count) {
    constexpr int64_t kLowest = std::numeric_limits<LONG>::min();
    constexpr int64_t kHighest = std::numeric_limits<LONG>::max();
    // Both inputs are brought into 32-bit range first, which is what makes the sum below free of
    // overflow.
    if (lower < kLowest || lower > kHighest || count > std::numeric_limits<ULONG>::max()) {
        return false;
    }
    const int64_t upper = lower + static_cast<int64_t>(count) - 1;  // no overflow: both are 32-bit
    // Lower bound 1 with count 2147483647 just fits; lower bound 2 with the same count does not.
    // An empty dimension ends one below its start, so one that starts at the lowest LONG is
    // refused.
    return upper >= kLowest && upper <= kHighest;
}

// The number of elements of the dimensions' counts, false when it exceeds `most`.
bool ElementCount(const uint64_t* counts, int dimensions, uint64_t most, uint64_t* total) {
    uint64_t product = 1;
    // Zeros are looked for before multiplying, so that an empty array is not refused because its
    // other dimension is huge. It also keeps `product` at 1 or more for the division below.
    for (int d = 0; d < dimensions; ++d) {
        if (counts[d] == 0) {
            *total = 0;
            return true;
        }
    }
    for (int d = 0; d < dimensions; ++d) {
        // Dividing avoids an overflowing product. For 65536 by 65536 with a limit of 2147483647,
        // the second round compares 65536 with 32767 and stops.
        if (counts[d] > most / product) {
            return false;
        }
        product *= counts[d];
    }
    *total = product;
    return true;
}

HRESULT EncodeArray(VARTYPE elementType, SAFEARRAY* array, VariantArray* out, int depth) {
    size_t expectedSize = 0;
    if (!array || !IsArrayElementType(elementType, &expectedSize)) {
        return kUnrepresentableValue;
    }
    const UINT dimensions = SafeArrayGetDim(array);
    // An element size that differs from the type's would make the loop below step to wrong
    // addresses.
    if (dimensions < 1 || dimensions > kMaxArrayDimensions || SafeArrayGetElemsize(array) != expectedSize) {
        return kUnrepresentableValue;
    }
    uint64_t counts[kMaxArrayDimensions] = {};
    for (UINT d = 0; d < dimensions; ++d) {
        // The descriptor keeps its bounds last dimension first.
        const SAFEARRAYBOUND& bound = array->rgsabound[dimensions - 1 - d];
        if (!BoundsFit(bound.lLbound, bound.cElements)) {
            return kValueOutOfRange;
        }
        VariantArray::Bound* wire = out->add_bounds();
        wire->set_lower(bound.lLbound);
        wire->set_count(bound.cElements);
        counts[d] = bound.cElements;
    }
    uint64_t count = 0;
    // The limit is int because protobuf indexes and counts repeated fields with int.
    if (!ElementCount(counts, static_cast<int>(dimensions), std::numeric_limits<int>::max(), &count)) {
        return kValueOutOfRange;
    }
    ArrayData data(array);
    if (FAILED(data.Status())) {
        return data.Status();
    }
    // Elements go out in memory order, in which the first dimension varies fastest: a 2 by 3 array
    // sends (0,0), (1,0), (0,1) and so on. DecodeArray fills memory in the same order, so neither
    // side computes indices.
    for (uint64_t i = 0; i < count; ++i) {
        Variant* element = out->add_elements();
        const BYTE* at = data.Element(i, expectedSize);
        if (elementType == VT_VARIANT) {
            HRESULT hr = Encode(*reinterpret_cast<const VARIANT*>(at), element, depth + 1);
            if (FAILED(hr)) {
                return hr;
            }
        } else {
            // Sets the element's vt too, which DecodeArray compares with the array's element type.
            EncodeScalar(elementType, at, element);
        }
    }
    return S_OK;
}

HRESULT Encode(const VARIANT& value, Variant* out, int depth) {
    // The outermost value has depth 0, so eight levels of nesting pass and the ninth is refused.
    // This also bounds the recursion.
    if (depth > kMaxVariantDepth) {
        return kUnrepresentableValue;
    }
    if (value.vt & VT_ARRAY) {
        // Lets through only the array flag and a base type, so an array by reference is refused
        // before parray is read.
        if (value.vt & ~(VT_ARRAY | VT_TYPEMASK)) {
            return kUnrepresentableValue;
        }
        out->set_vt(value.vt);
        return EncodeArray(value.vt & VT_TYPEMASK, value.parray, out->mutable_array(), depth);
    }
    TypeInfo info;
    if (!InfoOf(value.vt, &info)) {
        return kUnrepresentableValue;
    }
    // All members of the union start at the same address, so llVal's address serves for every
    // scalar type.
    EncodeScalar(value.vt, &value.llVal, out);
    return S_OK;
}

HRESULT DecodeArray(VARTYPE elementType, const VariantArray& in, VARIANT* out, int depth) {
    size_t elementSize = 0;
    const int dimensions = in.bounds_size();
    if (!IsArrayElementType(elementType, &elementSize) || dimensions < 1 || dimensions > kMaxArrayDimensions) {
        return kUnrepresentableValue;
    }
    SAFEARRAYBOUND bounds[kMaxArrayDimensions] = {};
    uint64_t counts[kMaxArrayDimensions] = {};
    for (int d = 0; d < dimensions; ++d) {
        const VariantArray::Bound& bound = in.bounds(d);
        if (!BoundsFit(bound.lower(), bound.count())) {
            return kValueOutOfRange;
        }
        bounds[d].cElements = static_cast<ULONG>(bound.count());
        bounds[d].lLbound = static_cast<LONG>(bound.lower());
        counts[d] = bound.count();
    }
    const auto elements = static_cast<uint64_t>(in.elements_size());
    uint64_t count = 0;
    // Checked against the elements really present, before anything is allocated: bounds of 60000
    // by 60000 with three elements are refused without creating that array.
    if (!ElementCount(counts, dimensions, elements, &count) || count != elements) {
        return kUnrepresentableValue;
    }
    SAFEARRAY* array = SafeArrayCreate(elementType, static_cast<UINT>(dimensions), bounds);
    if (!array) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    {
        // The inner block ends the access before SafeArrayDestroy can run, as a locked array
        // cannot be destroyed.
        ArrayData data(array);
        hr = data.Status();
        for (uint64_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
            const Variant& element = in.elements(static_cast<int>(i));
            BYTE* at = data.Element(i, elementSize);
            if (elementType == VT_VARIANT) {
                // SafeArrayCreate zeroes its data, so the slot is a valid VT_EMPTY when Decode
                // clears it.
                hr = Decode(element, reinterpret_cast<VARIANT*>(at), depth + 1);
            } else if (element.vt() != elementType) {
                hr = kUnrepresentableValue;
            } else {
                hr = DecodeScalar(elementType, element, at);
            }
        }
    }
    if (FAILED(hr)) {
        // Also frees the strings and nested arrays decoded so far; slots not reached are still
        // zero and need nothing.
        SafeArrayDestroy(array);
        return hr;
    }
    // *out is touched only now that the array is complete, and from here on it owns the array.
    out->vt = VT_ARRAY | elementType;
    out->parray = array;
    return S_OK;
}

HRESULT Decode(const Variant& value, VARIANT* out, int depth) {
    // Clearing first means that every failure below leaves *out as VT_EMPTY.
    VariantClear(out);
    // The wire's type number is wider than VARTYPE: without this check 0x10003 would be cut to 3
    // and read as VT_I4.
    if (depth > kMaxVariantDepth || value.vt() > 0xFFFF) {
        return kUnrepresentableValue;
    }
    const VARTYPE vt = static_cast<VARTYPE>(value.vt());
    if (vt & VT_ARRAY) {
        if (vt & ~(VT_ARRAY | VT_TYPEMASK)) {
            return kUnrepresentableValue;
        }
        return DecodeArray(vt & VT_TYPEMASK, value.array(), out, depth);
    }
    TypeInfo info;
    if (!InfoOf(vt, &info)) {
        return kUnrepresentableValue;
    }
    // Decoded into a local first, so *out never carries a type without its value. A failed
    // DecodeScalar has stored no string, so nothing needs freeing on that path.
    VARIANT decoded;
    VariantInit(&decoded);
    HRESULT hr = DecodeScalar(vt, value, &decoded.llVal);
    if (FAILED(hr)) {
        return hr;
    }
    decoded.vt = vt;
    *out = decoded;
    return S_OK;
}

}  // namespace

HRESULT EncodeVariant(const VARIANT& value, Variant* out) {
    out->Clear();
    HRESULT hr = Encode(value, out, 0);
    if (FAILED(hr)) {
        // A failure inside an array leaves bounds and earlier elements behind; they are dropped so
        // that no half-built message is sent.
        out->Clear();
    }
    return hr;
}

HRESULT DecodeVariant(const Variant& value, VARIANT* out) {
    return Decode(value, out, 0);
}

// Unlike EncodeScalar there is no fallback to code units, because a plain string field has no
// place for them.
HRESULT EncodeText(BSTR text, std::string* out) {
    return standins::UnicodeToUtf8(std::wstring_view(text ? text : L"", SysStringLen(text)), out)
               ? S_OK
               : kUnrepresentableValue;
}

}  // namespace ttmx::plant
