// CRegObject: runs a registration script (its text: comkit/registry_script.h) against a registry
// target (comkit/registry_target.h), in register or unregister mode.
//
// Register: a ForceRemove key is deleted with everything beneath it, then written anew; every
// key is created and given its values; a Delete key is deleted with everything beneath it.
// Unregister: a ForceRemove key is deleted with everything beneath it; a NoRemove key is never
// deleted and keeps its values, only the keys beneath it are processed; any other key has its
// named values and the keys beneath it processed, and is then deleted if it has no subkeys left
// (a key that gained subkeys from elsewhere stays); a Delete key is left alone. Keys that do not
// exist are skipped.
//
// The whole script is read before anything is written: a script that cannot be read returns
// kUnreadableScript (DISP_E_EXCEPTION) and writes nothing. A failure of the target stops the run
// and is returned; what was written before it stays.
#pragma once

#include "comkit/registry_script.h"
#include "comkit/registry_target.h"
#include "platform/win32.h"

namespace comkit {

class CRegObject {
  public:
    explicit CRegObject(RegistryTarget& target) noexcept : m_target(target) {}
    CRegObject(const CRegObject&) = delete;
    CRegObject& operator=(const CRegObject&) = delete;

    // "%name%" will stand for value; a second call for the same name (in any ASCII letter case)
    // replaces the value. E_INVALIDARG for a null or empty name or a null value.
    HRESULT AddReplacement(const wchar_t* name, const wchar_t* value) noexcept;
    void ClearReplacements() noexcept;

    HRESULT StringRegister(const wchar_t* script) noexcept { return Run(script, true); }
    HRESULT StringUnregister(const wchar_t* script) noexcept { return Run(script, false); }

  private:
    HRESULT Run(const wchar_t* script, bool bRegister) noexcept;

    RegistryTarget& m_target;
    ScriptReplacements m_replacements;
};

// Runs a script with the replacements "Module" (modulePath, quotes doubled) and "Module_Raw"
// (modulePath unchanged).
HRESULT UpdateRegistryFromScript(const wchar_t* script, const wchar_t* modulePath, BOOL bRegister,
                                 RegistryTarget& target) noexcept;

}  // namespace comkit
