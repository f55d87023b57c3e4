/*
 * Converts VARIANTs to protobuf messages and back. A scalar is stored as its VARTYPE plus, where
 * it has a value, one of three payload fields chosen by PayloadOf; an array as its bounds plus a
 * flat list of elements in memory order. Encode and Decode call themselves through EncodeArray and
 * DecodeArray for arrays of VARIANT, passing a depth that bounds the nesting. Both directions
 * check a type before touching its storage, and the scalar helpers rely on their callers for that.
 * A failed conversion leaves the output empty.
 */
#include "plant/variant_codec.h"

#include <cstring>

#include "host/host_text.h"

namespace ttmx::plant {
namespace {

using host::FromUtf8;
using host::ToUtf8;

enum class Payload { None, Integer, Real, Text };

// Which payload field carries a scalar of this type; false for a type without an encoding.
bool PayloadOf(VARTYPE vt, Payload* payload) {
    // The whole vt is compared, flags included, so a by-reference type such as VT_BYREF | VT_BSTR
    // matches no case and is refused.
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            *payload = Payload::None;
            return true;
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
        case VT_BOOL:
            *payload = Payload::Integer;
            return true;
        case VT_R4:
        case VT_R8:
        case VT_DATE:
            *payload = Payload::Real;
            return true;
        case VT_BSTR:
            *payload = Payload::Text;
            return true;
        default:
            return false;
    }
}

// VT_EMPTY and VT_NULL have no storage of their own and so cannot be an array's element type,
// though single VARIANT elements may hold them.
bool IsArrayElementType(VARTYPE vt) {
    Payload payload;
    return vt == VT_VARIANT || (vt != VT_EMPTY && vt != VT_NULL && PayloadOf(vt, &payload));
}

// The integer of an integer-typed scalar stored at `data`.
int64_t ReadInteger(VARTYPE vt, const void* data) {
    switch (vt) {
        case VT_I1:
            return *static_cast<const CHAR*>(data);
        case VT_UI1:
            return *static_cast<const BYTE*>(data);
        case VT_I2:
            return *static_cast<const SHORT*>(data);
        case VT_UI2:
            return *static_cast<const USHORT*>(data);
        case VT_BOOL:
            // VARIANT_TRUE is -1 and travels as -1; WriteInteger turns any nonzero number back
            // into VARIANT_TRUE.
            return *static_cast<const VARIANT_BOOL*>(data);
        case VT_I8:
            return *static_cast<const LONGLONG*>(data);
        case VT_UI8:
            // Values above the int64 range travel as negative numbers and the cast in WriteInteger
            // restores them: 18446744073709551615 goes as -1 and comes back unchanged.
            return static_cast<int64_t>(*static_cast<const ULONGLONG*>(data));
        case VT_UI4:
        case VT_UINT:
            return *static_cast<const ULONG*>(data);
        default:
            return *static_cast<const LONG*>(data);  // VT_I4, VT_INT, VT_ERROR
    }
}

// Mirror of ReadInteger: the case picks the width of the store, so vt must match the storage at
// data or neighbouring array elements are overwritten.
void WriteInteger(VARTYPE vt, int64_t value, void* data) {
    switch (vt) {
        case VT_I1:
            *static_cast<CHAR*>(data) = static_cast<CHAR>(value);
            break;
        case VT_UI1:
            *static_cast<BYTE*>(data) = static_cast<BYTE>(value);
            break;
        case VT_I2:
            *static_cast<SHORT*>(data) = static_cast<SHORT>(value);
            break;
        case VT_UI2:
            *static_cast<USHORT*>(data) = static_cast<USHORT>(value);
            break;
        case VT_BOOL:
            *static_cast<VARIANT_BOOL*>(data) = value ? VARIANT_TRUE : VARIANT_FALSE;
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

// A FLOAT widens to double exactly, so narrowing it again in WriteReal gives the same number.
// VT_DATE is a DOUBLE underneath.
double ReadReal(VARTYPE vt, const void* data) {
    return vt == VT_R4 ? *static_cast<const FLOAT*>(data) : *static_cast<const DOUBLE*>(data);
}

void WriteReal(VARTYPE vt, double value, void* data) {
    if (vt == VT_R4) {
        *static_cast<FLOAT*>(data) = static_cast<FLOAT>(value);
    } else {
        *static_cast<DOUBLE*>(data) = value;
    }
}

// The payload of the scalar of type vt stored at `data` (a VARIANT's union, or an array element).
void EncodeScalar(VARTYPE vt, const void* data, Variant* out) {
    Payload payload = Payload::None;
    PayloadOf(vt, &payload);
    out->set_vt(vt);
    switch (payload) {
        case Payload::Integer:
            out->set_integer(ReadInteger(vt, data));
            break;
        case Payload::Real:
            out->set_real(ReadReal(vt, data));
            break;
        case Payload::Text: {
            const BSTR text = *static_cast<const BSTR*>(data);
            // The length comes from SysStringLen, which is 0 for a null BSTR, so null is sent as
            // empty text, and the view does not stop at an embedded null character. Decoding
            // yields an allocated empty BSTR, not null.
            out->set_text(ToUtf8(std::wstring_view(text ? text : L"", SysStringLen(text))));
            break;
        }
        case Payload::None:
            break;
    }
}

HRESULT DecodeScalar(VARTYPE vt, const Variant& in, void* data) {
    Payload payload = Payload::None;
    PayloadOf(vt, &payload);
    switch (payload) {
        case Payload::Integer:
            WriteInteger(vt, in.integer(), data);
            break;
        case Payload::Real:
            WriteReal(vt, in.real(), data);
            break;
        case Payload::Text: {
            const std::wstring text = FromUtf8(in.text());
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

HRESULT Encode(const VARIANT& value, Variant* out, int depth);
HRESULT Decode(const Variant& value, VARIANT* out, int depth);

// Accesses a SAFEARRAY's data for the holder's lifetime.
class ArrayData {
  public:
    explicit ArrayData(SAFEARRAY* array) : m_array(array) {
        // The access locks the array; a failed one leaves m_data null, so the destructor does not
        // release a lock that was never taken.
        if (FAILED(m_hr = SafeArrayAccessData(array, &m_data))) {
            m_data = nullptr;
        }
    }
    ~ArrayData() {
        if (m_data) {
            SafeArrayUnaccessData(m_array);
        }
    }
    ArrayData(const ArrayData&) = delete;
    ArrayData& operator=(const ArrayData&) = delete;
    HRESULT Status() const { return m_hr; }
    BYTE* Element(size_t index, size_t elementSize) const {
        return static_cast<BYTE*>(m_data) + index * elementSize;
    }

  private:
    SAFEARRAY* m_array;
    void* m_data = nullptr;
    HRESULT m_hr = S_OK;
};

HRESULT EncodeArray(VARTYPE elementType, SAFEARRAY* array, VariantArray* out, int depth) {
    if (!array) {
        return kUnrepresentableValue;
    }
    const UINT dimensions = SafeArrayGetDim(array);
    if (dimensions < 1 || dimensions > kMaxArrayDimensions) {
        return kUnrepresentableValue;
    }
    size_t count = 1;
    // SAFEARRAY dimensions are numbered from 1 and the bounds are sent in that order. Bounds 0..1
    // and 0..2 give counts 2 and 3 and a total of 6 elements; an empty dimension has upper = lower
    // - 1, count 0, and makes the total 0.
    for (UINT d = 1; d <= dimensions; ++d) {
        LONG lower = 0;
        LONG upper = -1;
        if (FAILED(SafeArrayGetLBound(array, d, &lower)) || FAILED(SafeArrayGetUBound(array, d, &upper))) {
            return kUnrepresentableValue;
        }
        VariantArray::Bound* bound = out->add_bounds();
        bound->set_lower(lower);
        bound->set_count(static_cast<uint32_t>(upper - lower + 1));
        count *= bound->count();
    }
    ArrayData data(array);
    if (FAILED(data.Status())) {
        return data.Status();
    }
    const size_t elementSize = SafeArrayGetElemsize(array);
    for (size_t i = 0; i < count; ++i) {
        Variant* element = out->add_elements();
        // Elements are taken in memory order, where the first dimension varies fastest;
        // DecodeArray writes them back the same way, so no index arithmetic per dimension is
        // needed.
        const BYTE* at = data.Element(i, elementSize);
        if (elementType == VT_VARIANT) {
            HRESULT hr = Encode(*reinterpret_cast<const VARIANT*>(at), element, depth + 1);
            if (FAILED(hr)) {
                return hr;
            }
        } else {
            EncodeScalar(elementType, at, element);
        }
    }
    return S_OK;
}

HRESULT Encode(const VARIANT& value, Variant* out, int depth) {
    if (depth > kMaxVariantDepth) {
        return kUnrepresentableValue;
    }
    if (value.vt & VT_ARRAY) {
        // VT_ARRAY | VT_BSTR is 0x2008 and the mask leaves 0x0008, VT_BSTR. A further flag such as
        // VT_BYREF is refused, because parray would then not be the union member in use.
        const VARTYPE elementType = value.vt & VT_TYPEMASK;
        if ((value.vt & ~(VT_ARRAY | VT_TYPEMASK)) || !IsArrayElementType(elementType)) {
            return kUnrepresentableValue;
        }
        out->set_vt(value.vt);
        return EncodeArray(elementType, value.parray, out->mutable_array(), depth);
    }
    Payload payload;
    if (!PayloadOf(value.vt, &payload)) {
        return kUnrepresentableValue;
    }
    EncodeScalar(value.vt, &value.llVal, out);
    return S_OK;
}

HRESULT DecodeArray(VARTYPE elementType, const VariantArray& in, VARIANT* out, int depth) {
    const int dimensions = in.bounds_size();
    if (dimensions < 1 || dimensions > kMaxArrayDimensions) {
        return kUnrepresentableValue;
    }
    SAFEARRAYBOUND bounds[kMaxArrayDimensions] = {};
    uint64_t count = 1;
    for (int d = 0; d < dimensions; ++d) {
        bounds[d].cElements = in.bounds(d).count();
        bounds[d].lLbound = in.bounds(d).lower();
        count *= bounds[d].cElements;
    }
    // Bounds of 2 and 3 must come with 6 elements. Checking before SafeArrayCreate means nothing
    // has to be freed here, and the loop below can index the elements by the same count.
    if (count != static_cast<uint64_t>(in.elements_size())) {
        return kUnrepresentableValue;
    }
    SAFEARRAY* array = SafeArrayCreate(elementType, static_cast<UINT>(dimensions), bounds);
    if (!array) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    {
        // SafeArrayCreate zeroes the data, so VARIANT elements start as VT_EMPTY and Decode may
        // clear them. The block ends the access before SafeArrayDestroy, which fails on a locked
        // array.
        ArrayData data(array);
        hr = data.Status();
        const size_t elementSize = SafeArrayGetElemsize(array);
        for (size_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
            const Variant& element = in.elements(static_cast<int>(i));
            BYTE* at = data.Element(i, elementSize);
            if (elementType == VT_VARIANT) {
                hr = Decode(element, reinterpret_cast<VARIANT*>(at), depth + 1);
            } else if (element.vt() != elementType) {
                // A typed array takes its elements without conversion: a VT_I2 element in a VT_I4
                // array fails the whole array.
                hr = kUnrepresentableValue;
            } else {
                hr = DecodeScalar(elementType, element, at);
            }
        }
    }
    if (FAILED(hr)) {
        // Also frees the strings and VARIANTs decoded before the failure; the elements not reached
        // are still zero.
        SafeArrayDestroy(array);
        return hr;
    }
    out->vt = VT_ARRAY | elementType;
    out->parray = array;
    return S_OK;
}

HRESULT Decode(const Variant& value, VARIANT* out, int depth) {
    // out must be an initialised VARIANT, since its old content is freed first; a failure after
    // this leaves it VT_EMPTY.
    VariantClear(out);
    // The wire's type is wider than VARTYPE: without the range check 0x10008 would be cut to
    // 0x0008 and pass for VT_BSTR.
    if (depth > kMaxVariantDepth || value.vt() > 0xFFFF) {
        return kUnrepresentableValue;
    }
    const VARTYPE vt = static_cast<VARTYPE>(value.vt());
    if (vt & VT_ARRAY) {
        const VARTYPE elementType = vt & VT_TYPEMASK;
        if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) || !IsArrayElementType(elementType)) {
            return kUnrepresentableValue;
        }
        return DecodeArray(elementType, value.array(), out, depth);
    }
    Payload payload;
    if (!PayloadOf(vt, &payload)) {
        return kUnrepresentableValue;
    }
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
        // EncodeArray adds bounds and elements as it goes, so a failure deep in an array leaves a
        // partial message to drop.
        out->Clear();
    }
    return hr;
}

HRESULT DecodeVariant(const Variant& value, VARIANT* out) {
    return Decode(value, out, 0);
}

}  // namespace ttmx::plant
