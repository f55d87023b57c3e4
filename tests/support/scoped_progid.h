// For tests: records a ProgID for a class for the lifetime of the object, on both builds.
//
// Windows: in the current user's classes (HKCU\Software\Classes\<progid>\CLSID and
// HKCU\Software\Classes\CLSID\{clsid}\ProgID), which Windows merges into HKEY_CLASSES_ROOT. Wine 8
// does not merge them, so when HKEY_CLASSES_ROOT does not show the new key the same entries are
// written there too. Keys the object created are removed again; keys that existed are left.
// Elsewhere: PlatformRegisterProgId / PlatformUnregisterProgId.
#pragma once

#include <string>

#include "platform/win32.h"

namespace ttmx::test {

class ScopedProgId {
  public:
    ScopedProgId(REFCLSID clsid, const wchar_t* progId);
    ~ScopedProgId();
    ScopedProgId(const ScopedProgId&) = delete;
    ScopedProgId& operator=(const ScopedProgId&) = delete;

    // S_OK when the ProgID was recorded.
    HRESULT Result() const { return m_result; }

  private:
    std::wstring m_progId;
    HRESULT m_result = E_FAIL;
#if defined(_WIN32)
    CLSID m_clsid;
    // The stores written (current user's classes, then HKEY_CLASSES_ROOT) and whether the class
    // key was new in each.
    int m_stores = 0;
    bool m_createdClassKey[2] = {false, false};
#endif
};

#if defined(_WIN32)
// Whether HKEY_CLASSES_ROOT shows the key at `path` (as this process can read it now).
bool ClassesRootHasKey(const std::wstring& path);
#endif

}  // namespace ttmx::test
