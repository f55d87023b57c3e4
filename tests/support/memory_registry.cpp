/*
 * Keeps a registry as a tree of keys in memory, so that tests can run registrations without the
 * system's registry and then inspect the outcome. Every path is relative to m_root and is cut into
 * parts by SplitPath, so the methods agree on what a path means. CreateKey is the one method that
 * adds keys; SetStringValue needs the key to exist already. Lines turns the whole tree into text
 * for comparison.
 */
#include "tests/support/memory_registry.h"

namespace ttmx::test {
namespace {

// Returned through HRESULT_FROM_WIN32, as 0x80070002 and 0x80070005.
constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorAccessDenied = 5;

std::vector<std::wstring> SplitPath(const std::wstring& path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

}  // namespace

MemoryRegistryTarget::Key* MemoryRegistryTarget::Find(const std::wstring& path) {
    Key* key = &m_root;
    for (const std::wstring& part : SplitPath(path)) {
        auto it = key->subkeys.find(part);
        if (it == key->subkeys.end()) {
            return nullptr;
        }
        key = &it->second;
    }
    return key;
}

const MemoryRegistryTarget::Key* MemoryRegistryTarget::Find(const std::wstring& path) const {
    // The cast is sound because the other overload only looks keys up and changes nothing.
    return const_cast<MemoryRegistryTarget*>(this)->Find(path);
}

HRESULT MemoryRegistryTarget::CreateKey(const std::wstring& path) {
    Key* key = &m_root;
    for (const std::wstring& part : SplitPath(path)) {
        // An existing key is entered with its values and subkeys untouched, and missing parents
        // are created on the way. The name is set on insertion only, so the first spelling stays.
        auto [it, inserted] = key->subkeys.try_emplace(part);
        if (inserted) {
            it->second.name = part;
        }
        key = &it->second;
    }
    return S_OK;
}

HRESULT MemoryRegistryTarget::SetStringValue(const std::wstring& path, const std::wstring& name,
                                             const std::wstring& value) {
    Key* key = Find(path);
    if (!key) {
        return HRESULT_FROM_WIN32(kErrorFileNotFound);
    }
    // The first argument is the lookup key; the other two build the stored pair of name and data.
    // Overwriting replaces the data alone and keeps the name as first written.
    auto [it, inserted] = key->values.try_emplace(name, name, value);
    if (!inserted) {
        it->second.second = value;
    }
    return S_OK;
}

HRESULT MemoryRegistryTarget::DeleteValue(const std::wstring& path, const std::wstring& name) {
    Key* key = Find(path);
    // A missing key and a missing value both give S_FALSE, which still passes SUCCEEDED, so
    // deleting twice is no error.
    return key && key->values.erase(name) ? S_OK : S_FALSE;
}

HRESULT MemoryRegistryTarget::DeleteKeyTree(const std::wstring& path) {
    std::vector<std::wstring> parts = SplitPath(path);
    // The root has no parent to be erased from, so it cannot be deleted.
    if (parts.empty()) {
        return E_INVALIDARG;
    }
    std::wstring leaf = parts.back();
    parts.pop_back();
    // Walks to the parent only, since the key is removed by erasing it from its parent's subkeys;
    // everything beneath it goes too.
    Key* parent = &m_root;
    for (const std::wstring& part : parts) {
        auto it = parent->subkeys.find(part);
        if (it == parent->subkeys.end()) {
            return S_FALSE;
        }
        parent = &it->second;
    }
    return parent->subkeys.erase(leaf) ? S_OK : S_FALSE;
}

HRESULT MemoryRegistryTarget::DeleteKey(const std::wstring& path) {
    const Key* key = Find(path);
    if (!key || key == &m_root) {
        return key ? E_INVALIDARG : S_FALSE;
    }
    // Only subkeys block the deletion; values are deleted along with the key.
    if (!key->subkeys.empty()) {
        return HRESULT_FROM_WIN32(kErrorAccessDenied);
    }
    return DeleteKeyTree(path);
}

HRESULT MemoryRegistryTarget::KeyExists(const std::wstring& path, bool* exists) {
    if (!exists) {
        return E_POINTER;
    }
    *exists = Find(path) != nullptr;
    return S_OK;
}

HRESULT MemoryRegistryTarget::HasSubkeys(const std::wstring& path, bool* hasSubkeys) {
    if (!hasSubkeys) {
        return E_POINTER;
    }
    const Key* key = Find(path);
    // Unlike KeyExists, a missing key is an error here, and *hasSubkeys is left unwritten.
    if (!key) {
        return HRESULT_FROM_WIN32(kErrorFileNotFound);
    }
    *hasSubkeys = !key->subkeys.empty();
    return S_OK;
}

bool MemoryRegistryTarget::HasKey(const std::wstring& path) const {
    return Find(path) != nullptr;
}

// Gives nullopt for a missing key as well as a missing value; a value holding an empty string is
// still returned.
std::optional<std::wstring> MemoryRegistryTarget::GetValue(const std::wstring& path,
                                                           const std::wstring& name) const {
    const Key* key = Find(path);
    if (!key) {
        return std::nullopt;
    }
    auto it = key->values.find(name);
    if (it == key->values.end()) {
        return std::nullopt;
    }
    return it->second.second;
}

// The root gets no line of its own, so an empty registry gives an empty list.
std::vector<std::wstring> MemoryRegistryTarget::Lines() const {
    std::vector<std::wstring> lines;
    for (const auto& [name, key] : m_root.subkeys) {
        Describe(key, key.name, &lines);
    }
    return lines;
}

// Writes a key, then its values, then its subkeys depth first. Key A with an unnamed value x and a
// subkey B gives "A", "A: @ = x" and "A\B".
void MemoryRegistryTarget::Describe(const Key& key, const std::wstring& path,
                                    std::vector<std::wstring>* lines) {
    lines->push_back(path);
    for (const auto& [lookup, value] : key.values) {
        lines->push_back(path + L": " + (value.first.empty() ? L"@" : value.first) + L" = " + value.second);
    }
    for (const auto& [lookup, subkey] : key.subkeys) {
        Describe(subkey, path + L"\\" + subkey.name, lines);
    }
}

}  // namespace ttmx::test
