// For tests: the plant's wire codec as a peer might feed it: any bytes, parsed as a Variant
// message and decoded. A message the decoder refuses leaves the value empty; one it accepts gives
// a value that encodes, decodes to the same value, and encodes to the same message again, so
// nothing the decoder lets in is changed on the way back out.
#include <string>

#include <google/protobuf/stubs/common.h>

#include "comkit/variant.h"
#include "plant/variant_codec.h"
#include "tests/fuzz/fuzz_target.h"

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
