// For tests: the plant's wire codec as a peer might feed it: any bytes, parsed as a Variant
// message and decoded. A message the decoder refuses leaves the value empty; one it accepts gives
// exactly what the message says (every number, bound and code unit as sent, none wrapped or cut),
// and a value that encodes, decodes to the same value, and encodes to the same message again, so
// nothing the decoder lets in is changed on the way back out.
#include <cstring>
#include <string>

#include <google/protobuf/stubs/common.h>

#include "comkit/variant.h"
#include "plant/variant_codec.h"
#include "standins/unicode_text.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

using ttmx::plant::Variant;

// The scalar of type vt at `data` is what the message says.
bool ScalarAsSent(VARTYPE vt, const Variant& wire, const void* data) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            return true;
        case VT_I1:
            return *static_cast<const CHAR*>(data) == wire.integer();
        case VT_UI1:
            return *static_cast<const BYTE*>(data) == wire.integer();
        case VT_I2:
        case VT_BOOL:
            return *static_cast<const SHORT*>(data) == wire.integer();
        case VT_UI2:
            return *static_cast<const USHORT*>(data) == wire.integer();
        case VT_I4:
        case VT_INT:
        case VT_ERROR:
            return *static_cast<const LONG*>(data) == wire.integer();
        case VT_UI4:
        case VT_UINT:
            return *static_cast<const ULONG*>(data) == wire.integer();
        case VT_I8:
        case VT_UI8:
        {
            const int64_t bits = wire.integer();
            return std::memcmp(data, &bits, sizeof bits) == 0;
        }
        case VT_R8:
        case VT_DATE: {
            const double real = wire.real();
            return std::memcmp(data, &real, sizeof real) == 0;
        }
        case VT_R4: {
            const FLOAT value = *static_cast<const FLOAT*>(data);
            return value != value ? wire.real() != wire.real() : static_cast<double>(value) == wire.real();
        }
        case VT_BSTR: {
            const BSTR bstr = *static_cast<const BSTR*>(data);
            const std::wstring_view text(bstr ? bstr : L"", SysStringLen(bstr));
            if (!wire.text_units().empty()) {
                if (wire.text_units().size() != text.size() * 4) {
                    return false;
                }
                for (size_t i = 0; i < text.size(); ++i) {
                    uint32_t unit = 0;
                    std::memcpy(&unit, wire.text_units().data() + 4 * i, 4);  // little endian, as x86 is
                    if (unit != static_cast<uint32_t>(text[i])) {
                        return false;
                    }
                }
                return true;
            }
            std::string utf8;
            return ttmx::standins::UnicodeToUtf8(text, &utf8) && utf8 == wire.text();
        }
        default:
            return false;
    }
}

bool AsSent(const Variant& wire, const VARIANT& value) {
    if (wire.vt() != value.vt) {
        return false;
    }
    if (!(value.vt & VT_ARRAY)) {
        return ScalarAsSent(value.vt, wire, &value.llVal);
    }
    const SAFEARRAY* array = value.parray;
    const auto dimensions = static_cast<int>(array->cDims);
    if (dimensions != wire.array().bounds_size()) {
        return false;
    }
    for (int d = 0; d < dimensions; ++d) {
        const SAFEARRAYBOUND& bound = array->rgsabound[dimensions - 1 - d];
        if (bound.cElements != wire.array().bounds(d).count() || bound.lLbound != wire.array().bounds(d).lower()) {
            return false;
        }
    }
    const VARTYPE elementType = value.vt & VT_TYPEMASK;
    for (int i = 0; i < wire.array().elements_size(); ++i) {
        const BYTE* at = static_cast<const BYTE*>(array->pvData) + static_cast<size_t>(i) * array->cbElements;
        const bool same = elementType == VT_VARIANT ? AsSent(wire.array().elements(i), *reinterpret_cast<const VARIANT*>(at))
                                                    : ScalarAsSent(elementType, wire.array().elements(i), at);
        if (!same) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Most inputs hold text that is not UTF-8; the library's line for each would drown the run.
    static const bool quiet = (google::protobuf::SetLogHandler(nullptr), true);
    (void)quiet;
    ttmx::plant::Variant wire;
    if (!wire.ParseFromArray(data, static_cast<int>(size))) {
        return 0;
    }
    comkit::CComVariant decoded;
    const HRESULT hr = ttmx::plant::DecodeVariant(wire, decoded.put());
    if (FAILED(hr)) {
        FUZZ_CHECK(hr == ttmx::plant::kUnrepresentableValue || hr == ttmx::plant::kValueOutOfRange);
        FUZZ_CHECK(decoded.Type() == VT_EMPTY);
        return 0;
    }
    FUZZ_CHECK(AsSent(wire, decoded.Get()));
    ttmx::plant::Variant first;
    FUZZ_CHECK(ttmx::plant::EncodeVariant(decoded.Get(), &first) == S_OK);
    const std::string sent = first.SerializeAsString();
    ttmx::plant::Variant parsed;
    FUZZ_CHECK(parsed.ParseFromString(sent));  // a peer can read what we write
    comkit::CComVariant again;
    FUZZ_CHECK(ttmx::plant::DecodeVariant(parsed, again.put()) == S_OK);
    FUZZ_CHECK(again.Type() == decoded.Type());
    ttmx::plant::Variant second;
    FUZZ_CHECK(ttmx::plant::EncodeVariant(again.Get(), &second) == S_OK);
    FUZZ_CHECK(second.SerializeAsString() == sent);
    return 0;
}
