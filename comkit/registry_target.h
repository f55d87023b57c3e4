// RegistryTarget: where the registrar (comkit/registrar.h) writes a script's keys. The system
// registry is one target (comkit/win32_registry.h); tests use one in memory.
#pragma once

#include <string>

#include "platform/win32.h"

namespace comkit {

// Paths are relative to the target's root, their parts separated by '\'; value name "" is a key's
// default value. Key and value names compare without regard to ASCII letter case
// (ttmx::EqualsIgnoringAsciiCase) and keep the case they were created with.
class RegistryTarget {
  public:
    virtual ~RegistryTarget() = default;
    // Creates the key and any missing parents; S_OK when it exists already.
    virtual HRESULT CreateKey(const std::wstring& path) = 0;
    // Sets a string value of an existing key.
    virtual HRESULT SetStringValue(const std::wstring& path, const std::wstring& name,
                                   const std::wstring& value) = 0;
    // S_FALSE when the key or the value does not exist.
    virtual HRESULT DeleteValue(const std::wstring& path, const std::wstring& name) = 0;
    // Deletes the key with everything beneath it; S_FALSE when it does not exist.
    virtual HRESULT DeleteKeyTree(const std::wstring& path) = 0;
    // Deletes a key that has no subkeys (its values go with it); S_FALSE when it does not exist.
    virtual HRESULT DeleteKey(const std::wstring& path) = 0;
    virtual HRESULT KeyExists(const std::wstring& path, bool* exists) = 0;
    virtual HRESULT HasSubkeys(const std::wstring& path, bool* hasSubkeys) = 0;
};

// The path of key `name` beneath `parent` ("" is the root).
inline std::wstring JoinRegistryPath(const std::wstring& parent, const std::wstring& name) {
    return parent.empty() ? name : parent + L"\\" + name;
}

}  // namespace comkit
