// Text helpers of the programs over the stand-ins (the demo host, the plant's programs, the stand-in
// runtime): how report lines show values and result codes, the UTF-8 of standard output and
// command lines, and a plant file read from its path.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/win32.h"
#include "standins/simulated_plant.h"

namespace ttmx::standins {

// A value in the value notation of plant files (standins/tag_value_notation.h), or "vt:<type>"
// for a type that the notation does not have.
std::wstring FormatValue(const VARIANT& value);
// "0x80004005 E_FAIL": the code in hexadecimal, and its name when it is one the programs name.
std::wstring FormatResult(HRESULT hr);

// UTF-16 (Windows) or UTF-32 text as UTF-8.
std::string ToUtf8(std::wstring_view text);
// UTF-8 text as wide characters; a byte that is not valid UTF-8 is taken as it is.
std::wstring FromUtf8(std::string_view text);

// The plant of a plant file (UTF-8), or null with the reason in *error: "cannot open the plant file
// '<path>'" or "<path>: <reason>".
std::shared_ptr<SimulatedPlant> LoadPlantFile(const std::string& path, std::string* error);

}  // namespace ttmx::standins
