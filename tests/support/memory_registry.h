// A registry in memory, for tests of the registrar and of what registration writes. Not
// synchronised: one thread at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comkit/registry_target.h"
#include "platform/ascii_case.h"

namespace ttmx::test {

class MemoryRegistryTarget : public comkit::RegistryTarget {
  public:
    HRESULT CreateKey(const std::wstring& path) override;
    HRESULT SetStringValue(const std::wstring& path, const std::wstring& name,
                           const std::wstring& value) override;
    HRESULT DeleteValue(const std::wstring& path, const std::wstring& name) override;
    HRESULT DeleteKeyTree(const std::wstring& path) override;
    HRESULT DeleteKey(const std::wstring& path) override;
    HRESULT KeyExists(const std::wstring& path, bool* exists) override;
    HRESULT HasSubkeys(const std::wstring& path, bool* hasSubkeys) override;

    bool HasKey(const std::wstring& path) const;
    std::optional<std::wstring> GetValue(const std::wstring& path, const std::wstring& name) const;
    // Everything held, one line per key ("A\B") and per value ("A\B: name = text", "@" for the
    // default value), keys in the registry's order of names (AsciiCaseLess), each key's values
    // before its subkeys.
    std::vector<std::wstring> Lines() const;

  private:
    struct Key {
        std::wstring name;
        std::map<std::wstring, std::pair<std::wstring, std::wstring>, AsciiCaseLess> values;  // name, text
        std::map<std::wstring, Key, AsciiCaseLess> subkeys;
    };
    Key* Find(const std::wstring& path);
    const Key* Find(const std::wstring& path) const;
    static void Describe(const Key& key, const std::wstring& path, std::vector<std::wstring>* lines);

    Key m_root;
};

}  // namespace ttmx::test
