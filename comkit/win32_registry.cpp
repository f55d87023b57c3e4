/*
 * Carries out a registrar's key and value operations with Win32 registry calls below a fixed root
 * and base. Each operation joins the base with the caller's path, calls the API and turns its LONG
 * status into an HRESULT through FromStatus. Keys that an operation opens sit in a KeyHandle, so
 * early returns close them too. The delete operations answer S_FALSE when their target is already
 * missing, so repeating a removal is not an error.
 */
#include "comkit/win32_registry.h"

#include <utility>

namespace comkit {
namespace {

// Closes its key on scope exit. put() does not close a key already held, so an instance serves one
// open.
class KeyHandle {
  public:
    KeyHandle() = default;
    ~KeyHandle() {
        if (m_key) {
            RegCloseKey(m_key);
        }
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    HKEY* put() { return &m_key; }
    HKEY get() const { return m_key; }

  private:
    HKEY m_key = nullptr;
};

// Status 2 (ERROR_FILE_NOT_FOUND), for example, becomes 0x80070002.
HRESULT FromStatus(LONG status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

}  // namespace

Win32RegistryTarget::Win32RegistryTarget(HKEY root, std::wstring base)
    : m_root(root), m_base(std::move(base)) {}

std::wstring Win32RegistryTarget::Full(const std::wstring& path) const {
    return JoinRegistryPath(m_base, path);
}

HRESULT Win32RegistryTarget::CreateKey(const std::wstring& path) {
    KeyHandle key;
    return FromStatus(RegCreateKeyExW(m_root, Full(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_WRITE, nullptr, key.put(), nullptr));
}

HRESULT Win32RegistryTarget::SetStringValue(const std::wstring& path, const std::wstring& name,
                                            const std::wstring& value) {
    KeyHandle key;
    LONG status = RegOpenKeyExW(m_root, Full(path).c_str(), 0, KEY_SET_VALUE, key.put());
    if (status != ERROR_SUCCESS) {
        return FromStatus(status);
    }
    // REG_SZ sizes are in bytes and include the terminator: "Free" takes (4 + 1) * 2 = 10 bytes. A
    // null name below addresses the key's default value.
    auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return FromStatus(RegSetValueExW(key.get(), name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(value.c_str()), bytes));
}

HRESULT Win32RegistryTarget::DeleteValue(const std::wstring& path, const std::wstring& name) {
    KeyHandle key;
    LONG status = RegOpenKeyExW(m_root, Full(path).c_str(), 0, KEY_SET_VALUE, key.put());
    if (status == ERROR_SUCCESS) {
        status = RegDeleteValueW(key.get(), name.empty() ? nullptr : name.c_str());
    }
    // A missing key and a missing value both give ERROR_FILE_NOT_FOUND, so either one counts as
    // already deleted.
    return status == ERROR_FILE_NOT_FOUND ? S_FALSE : FromStatus(status);
}

HRESULT Win32RegistryTarget::DeleteKeyTree(const std::wstring& path) {
    // With neither base nor path, the full path would name the root itself.
    if (Full(path).empty()) {
        return E_INVALIDARG;
    }
    LONG status = RegDeleteTreeW(m_root, Full(path).c_str());
    return status == ERROR_FILE_NOT_FOUND ? S_FALSE : FromStatus(status);
}

HRESULT Win32RegistryTarget::DeleteKey(const std::wstring& path) {
    if (Full(path).empty()) {
        return E_INVALIDARG;
    }
    // RegDeleteKeyW refuses a key that still has subkeys; DeleteKeyTree removes them as well.
    LONG status = RegDeleteKeyW(m_root, Full(path).c_str());
    return status == ERROR_FILE_NOT_FOUND ? S_FALSE : FromStatus(status);
}

HRESULT Win32RegistryTarget::KeyExists(const std::wstring& path, bool* exists) {
    if (!exists) {
        return E_POINTER;
    }
    KeyHandle key;
    LONG status = RegOpenKeyExW(m_root, Full(path).c_str(), 0, KEY_READ, key.put());
    *exists = status == ERROR_SUCCESS;
    // Absence is an answer, not an error; other failures, such as denied access, return their code
    // with *exists false.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
}

HRESULT Win32RegistryTarget::HasSubkeys(const std::wstring& path, bool* hasSubkeys) {
    if (!hasSubkeys) {
        return E_POINTER;
    }
    *hasSubkeys = false;
    KeyHandle key;
    LONG status = RegOpenKeyExW(m_root, Full(path).c_str(), 0, KEY_READ, key.put());
    // Unlike in KeyExists, a missing key is a failure here.
    if (status != ERROR_SUCCESS) {
        return FromStatus(status);
    }
    DWORD subkeys = 0;
    status = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr);
    *hasSubkeys = subkeys != 0;
    return FromStatus(status);
}

}  // namespace comkit
