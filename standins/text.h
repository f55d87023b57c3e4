// Conversion between the stand-in services' BSTR arguments and results and their own texts; a
// null string counts as empty.
#pragma once

#include <string>

#include "platform/win32.h"

namespace ttmx::standins {

// The characters of a BSTR argument as a string of its own; a null BSTR gives an empty one. (The
// core's TextOf, core/server_prefix.h, gives the BSTR's own characters for a %s field.)
inline std::wstring StringOf(BSTR text) {
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

// A new BSTR of `text`, owned by the caller (an out-argument); null when it cannot be allocated.
inline BSTR AllocText(const std::wstring& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

}  // namespace ttmx::standins
