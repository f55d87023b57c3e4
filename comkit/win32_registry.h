// Win32RegistryTarget: the system registry as a registrar's target (Windows only).
#pragma once

#include <string>

#include "comkit/registry_target.h"
#include "platform/win32.h"

namespace comkit {

// The system registry beneath root\base (default: HKEY_CLASSES_ROOT itself). Holds no handle
// between calls; each call opens what it needs and closes it again.
class Win32RegistryTarget : public RegistryTarget {
  public:
    explicit Win32RegistryTarget(HKEY root = HKEY_CLASSES_ROOT, std::wstring base = {});

    HRESULT CreateKey(const std::wstring& path) override;
    HRESULT SetStringValue(const std::wstring& path, const std::wstring& name,
                           const std::wstring& value) override;
    HRESULT DeleteValue(const std::wstring& path, const std::wstring& name) override;
    HRESULT DeleteKeyTree(const std::wstring& path) override;
    HRESULT DeleteKey(const std::wstring& path) override;
    HRESULT KeyExists(const std::wstring& path, bool* exists) override;
    HRESULT HasSubkeys(const std::wstring& path, bool* hasSubkeys) override;

  private:
    std::wstring Full(const std::wstring& path) const;

    HKEY m_root;
    std::wstring m_base;
};

}  // namespace comkit
