/*
 * Applies a registration script to a registry target, or takes it back out. Run parses the text
 * with the stored replacements into a list of key trees, then hands each top key to RegisterKey or
 * UnregisterKey with an empty parent path. Both recurse depth first on the joined path and return
 * at the first failing HRESULT, so the keys after it are not reached. Replacements stay in the
 * object between runs and must be added before a script that uses them.
 */
#include "comkit/registrar.h"

#include <new>
#include <string>
#include <vector>

#include "platform/ascii_case.h"

namespace comkit {
namespace {

HRESULT RegisterKey(RegistryTarget& target, const std::wstring& parent, const ScriptKey& key) {
    const std::wstring path = JoinRegistryPath(parent, key.name);
    // Both marks clear the tree first; kDelete ends here, kForceRemove goes on to create the key
    // again. A first registration also passes here, so the target has to report success for a tree
    // that does not exist.
    if (key.mark == KeyMark::kDelete || key.mark == KeyMark::kForceRemove) {
        HRESULT hr = target.DeleteKeyTree(path);
        if (FAILED(hr) || key.mark == KeyMark::kDelete) {
            return hr;
        }
    }
    HRESULT hr = target.CreateKey(path);
    if (SUCCEEDED(hr) && key.defaultValue) {
        hr = target.SetStringValue(path, L"", *key.defaultValue);
    }
    // A failure from CreateKey or from the default value is still in hr and skips this loop and
    // the next one.
    for (const ScriptValue& value : key.values) {
        if (FAILED(hr)) {
            break;
        }
        hr = target.SetStringValue(path, value.name, value.text);
    }
    for (const ScriptKey& subkey : key.subkeys) {
        if (FAILED(hr)) {
            break;
        }
        hr = RegisterKey(target, path, subkey);
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT UnregisterKey(RegistryTarget& target, const std::wstring& parent, const ScriptKey& key) {
    const std::wstring path = JoinRegistryPath(parent, key.name);
    if (key.mark == KeyMark::kDelete) {
        return S_OK;
    }
    bool exists = false;
    HRESULT hr = target.KeyExists(path, &exists);
    // A missing key ends this branch, since nothing can exist beneath it.
    if (FAILED(hr) || !exists) {
        return FAILED(hr) ? hr : S_OK;
    }
    if (key.mark == KeyMark::kForceRemove) {
        hr = target.DeleteKeyTree(path);
        return FAILED(hr) ? hr : S_OK;
    }
    if (key.mark != KeyMark::kNoRemove) {
        // The default value is not in this list, so it survives in a key that stays because of
        // foreign subkeys.
        for (const ScriptValue& value : key.values) {
            hr = target.DeleteValue(path, value.name);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    // Children go before the check for remaining subkeys; in the other order the script's own
    // subkeys would keep each parent alive.
    for (const ScriptKey& subkey : key.subkeys) {
        hr = UnregisterKey(target, path, subkey);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (key.mark == KeyMark::kNoRemove) {
        return S_OK;
    }
    bool hasSubkeys = false;
    hr = target.HasSubkeys(path, &hasSubkeys);
    if (SUCCEEDED(hr) && !hasSubkeys) {
        hr = target.DeleteKey(path);
    }
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace

HRESULT CRegObject::AddReplacement(const wchar_t* name, const wchar_t* value) noexcept {
    if (!name || !*name || !value) {
        return E_INVALIDARG;
    }
    try {
        // Keeps names unique without regard to ASCII case; a repeated name keeps its first
        // spelling and gets the new text.
        for (auto& [existing, text] : m_replacements) {
            if (ttmx::EqualsIgnoringAsciiCase(existing, name)) {
                text = value;
                return S_OK;
            }
        }
        m_replacements.emplace_back(name, value);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void CRegObject::ClearReplacements() noexcept {
    m_replacements.clear();
}

HRESULT CRegObject::Run(const wchar_t* script, bool bRegister) noexcept {
    if (!script) {
        return E_INVALIDARG;
    }
    std::vector<ScriptKey> keys;
    HRESULT hr = ParseRegistryScript(script, m_replacements, &keys);
    if (FAILED(hr)) {
        return hr;
    }
    try {
        for (const ScriptKey& key : keys) {
            hr = bRegister ? RegisterKey(m_target, L"", key) : UnregisterKey(m_target, L"", key);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UpdateRegistryFromScript(const wchar_t* script, const wchar_t* modulePath, BOOL bRegister,
                                 RegistryTarget& target) noexcept {
    if (!script || !modulePath) {
        return E_INVALIDARG;
    }
    try {
        CRegObject registrar(target);
        // The doubled form is for use inside quotes: It's becomes It''s here, and the tokenizer
        // turns it back into It's.
        HRESULT hr = registrar.AddReplacement(L"Module", QuoteForScript(modulePath).c_str());
        if (SUCCEEDED(hr)) {
            hr = registrar.AddReplacement(L"Module_Raw", modulePath);
        }
        if (FAILED(hr)) {
            return hr;
        }
        return bRegister ? registrar.StringRegister(script) : registrar.StringUnregister(script);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace comkit
