// Conversion of the stand-in services' BSTR arguments, where a null string counts as empty.
#pragma once

#include <string>

#include "platform/win32.h"

namespace ttmx::standins {

// The characters of a BSTR argument; a null BSTR gives an empty text.
inline std::wstring TextOf(BSTR text) {
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

}  // namespace ttmx::standins
