// For tests: a result code as the core's trace lines write it.
#pragma once

#include <cwchar>
#include <string>

#include "platform/win32.h"

namespace ttmx::test {

// "0x%08x" of a result code.
inline std::wstring HexOf(HRESULT hr) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08x", static_cast<unsigned>(hr));
    return text;
}

}  // namespace ttmx::test
