/*
 * Links a ProgID and a class in both directions and removes the links when the object goes. On
 * Windows the constructor writes the current user's store, then looks the ProgID up through
 * HKEY_CLASSES_ROOT and writes that store as well only if the lookup fails. It records how many
 * stores it tried and which class keys were new, and the destructor works from that record.
 * Elsewhere both steps are handed to the platform functions.
 */
#include "tests/support/scoped_progid.h"

#include <cwchar>

namespace ttmx::test {

#if defined(_WIN32)

namespace {

struct Store {
    HKEY root;
    const wchar_t* classes;  // path of the classes below root
};
const Store kStores[2] = {{HKEY_CURRENT_USER, L"Software\\Classes\\"}, {HKEY_CLASSES_ROOT, L""}};

std::wstring ClassKeyOf(const Store& store, REFCLSID clsid) {
    // A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
    wchar_t text[40];
    StringFromGUID2(clsid, text, 40);
    return std::wstring(store.classes) + L"CLSID\\" + text;
}

// Creates root\path if needed and, unless `value` is null, writes it as the key's default value;
// reports whether the key was new.
HRESULT WriteDefault(HKEY root, const std::wstring& path, const wchar_t* value, bool* created) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition);
    if (status != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(status);
    }
    if (created) {
        *created = disposition == REG_CREATED_NEW_KEY;
    }
    // With a null value the key is only created, and a default value it already has stays as it
    // was.
    if (value) {
        // The size is in bytes and includes the terminator: "A.B" counts as 4 characters, 8 bytes.
        status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    return HRESULT_FROM_WIN32(status);
}

HRESULT Write(const Store& store, REFCLSID clsid, const std::wstring& progId, bool* createdClassKey) {
    wchar_t text[40];
    StringFromGUID2(clsid, text, 40);
    HRESULT hr = WriteDefault(store.root, store.classes + progId + L"\\CLSID", text, nullptr);
    if (SUCCEEDED(hr)) {
        // The class key is opened by itself before its ProgID subkey. Creating the subkey first
        // would create the parent silently, and whether the class key was new could no longer be
        // told.
        hr = WriteDefault(store.root, ClassKeyOf(store, clsid), nullptr, createdClassKey);
    }
    if (SUCCEEDED(hr)) {
        hr = WriteDefault(store.root, ClassKeyOf(store, clsid) + L"\\ProgID", progId.c_str(), nullptr);
    }
    return hr;
}

}  // namespace

bool ClassesRootHasKey(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

ScopedProgId::ScopedProgId(REFCLSID clsid, const wchar_t* progId) : m_progId(progId), m_clsid(clsid) {
    // Counted before the write, so that the destructor also clears what a write that failed
    // halfway left.
    m_stores = 1;
    m_result = Write(kStores[0], clsid, m_progId, &m_createdClassKey[0]);
    if (SUCCEEDED(m_result) && !ClassesRootHasKey(m_progId)) {
        m_stores = 2;
        m_result = Write(kStores[1], clsid, m_progId, &m_createdClassKey[1]);
    }
}

ScopedProgId::~ScopedProgId() {
    for (int i = 0; i < m_stores; ++i) {
        const Store& store = kStores[i];
        RegDeleteTreeW(store.root, (store.classes + m_progId).c_str());
        std::wstring classKey = ClassKeyOf(store, m_clsid);
        // A class key that was already there may hold another registration of the class, so only
        // its ProgID subkey goes.
        if (m_createdClassKey[i]) {
            RegDeleteTreeW(store.root, classKey.c_str());
        } else {
            RegDeleteKeyW(store.root, (classKey + L"\\ProgID").c_str());
        }
    }
}

#else

ScopedProgId::ScopedProgId(REFCLSID clsid, const wchar_t* progId)
    : m_progId(progId), m_result(PlatformRegisterProgId(clsid, progId)) {}

ScopedProgId::~ScopedProgId() {
    PlatformUnregisterProgId(m_progId.c_str());
}

#endif

}  // namespace ttmx::test
