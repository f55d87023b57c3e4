// For tests: whether this Windows program runs under Wine, for the few places where Wine's
// system libraries answer differently from what Windows documents. A test names each such
// difference where it expects Wine's answer; everywhere else it expects the documented one.
// Header only.
#pragma once

#include "platform/win32.h"

namespace ttmx::test {

inline bool RunningUnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace ttmx::test
