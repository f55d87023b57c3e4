// Conversion between the stand-in services' BSTR arguments and results and their own texts; a
// null string counts as empty.
#pragma once

#include <string>

#include "platform/win32.h"

namespace ttmx::standins {

// The characters of a BSTR argument; a null BSTR gives an empty text.
inline std::wstring TextOf(BSTR text) {
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

// A new BSTR of `text`, owned by the caller (an out-argument); null when it cannot be allocated.
inline BSTR AllocText(const std::wstring& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

}  // namespace ttmx::standins
