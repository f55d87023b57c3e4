// CRegObject: runs a registration script against a registry target, in register or unregister
// mode.
//
// Script text:
//   HKCR
//   {
//       Thing.Name.1 = s 'Thing Class'
//       {
//           CLSID = s '{...}'
//       }
//       NoRemove CLSID
//       {
//           ForceRemove {...} = s 'Thing Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Free'
//               }
//               ForceRemove 'Programmable'
//           }
//       }
//   }
//  - Blocks are a root key (HKCR or HKEY_CLASSES_ROOT, the root of the target) and its keys in
//    braces. A key is a name, optionally "= s 'text'" (its default value) and optionally a block
//    of further keys and "val name = s 'text'" named values. Only string values ("s") exist.
//  - Names are single words or quoted text; quoted text is in single quotes, a quote inside it
//    doubled. Tokens are separated by white space ("=" and "}" also stand on their own; a "{"
//    that is followed directly by other text begins a name, as in a braced GUID).
//  - Markings before a key name: "NoRemove", "ForceRemove", "Delete" (keywords in any letter case;
//    a quoted name is never a keyword).
//  - "%NAME%" is replaced, anywhere in the text and before the quotes are read, by the value
//    given to AddReplacement (names in any letter case); "%%" stands for one "%". A value that
//    lands inside quotes must have its quotes doubled (QuoteForScript).
//
// Register: a ForceRemove key is deleted with everything beneath it, then written anew; every
// key is created and given its values; a Delete key is deleted with everything beneath it.
// Unregister: a ForceRemove key is deleted with everything beneath it; a NoRemove key is never
// deleted and keeps its values, only the keys beneath it are processed; any other key has its
// named values and the keys beneath it processed, and is then deleted if it has no subkeys left
// (a key that gained subkeys from elsewhere stays). Keys that do not exist are skipped.
//
// The whole script is read before anything is written: a script that cannot be read (syntax, an
// unknown value type, an unknown replacement, another root key) returns DISP_E_EXCEPTION and
// writes nothing. A failure of the target stops the run and is returned; what was written
// before it stays.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comkit/module.h"
#include "platform/ascii_case.h"
#include "platform/win32.h"

namespace comkit {

// Where the script's keys go. Paths are relative to the target's root, their parts separated
// by '\'; value name "" is a key's default value. Key and value names compare without regard to
// letter case and keep the case they were created with.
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

// A registry in memory, for tests and for builds without a system registry. Not synchronised.
class MemoryRegistryTarget : public RegistryTarget {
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
    // default value), keys in case-insensitive order, each key's values before its subkeys.
    std::vector<std::wstring> Lines() const;

  private:
    struct Key {
        std::wstring name;
        std::map<std::wstring, std::pair<std::wstring, std::wstring>, ttmx::AsciiCaseLess>
            values;  // name, text
        std::map<std::wstring, Key, ttmx::AsciiCaseLess> subkeys;
    };
    Key* Find(const std::wstring& path);
    const Key* Find(const std::wstring& path) const;
    static void Describe(const Key& key, const std::wstring& path, std::vector<std::wstring>* lines);

    Key m_root;
};

#if defined(_WIN32)
// The system registry beneath root\base (default: HKEY_CLASSES_ROOT itself).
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
#endif

class CRegObject {
  public:
    explicit CRegObject(RegistryTarget& target) noexcept : m_target(target) {}
    CRegObject(const CRegObject&) = delete;
    CRegObject& operator=(const CRegObject&) = delete;

    // "%name%" will stand for value; a second call for the same name replaces the value.
    // E_INVALIDARG for a null or empty name or a null value.
    HRESULT AddReplacement(const wchar_t* name, const wchar_t* value) noexcept;
    void ClearReplacements() noexcept;

    HRESULT StringRegister(const wchar_t* script) noexcept { return Run(script, true); }
    HRESULT StringUnregister(const wchar_t* script) noexcept { return Run(script, false); }

  private:
    HRESULT Run(const wchar_t* script, bool bRegister) noexcept;

    RegistryTarget& m_target;
    std::vector<std::pair<std::wstring, std::wstring>> m_replacements;
};

// The text with every single quote doubled, for a replacement that lands inside quotes.
std::wstring QuoteForScript(std::wstring_view text);

// Runs a script with the replacements "Module" (modulePath, quotes doubled) and "Module_Raw"
// (modulePath unchanged).
HRESULT UpdateRegistryFromScript(const wchar_t* script, const wchar_t* modulePath, BOOL bRegister,
                                 RegistryTarget& target) noexcept;

#if defined(_WIN32)
// The text of a "REGISTRY" resource of a module (UTF-16 with a byte-order mark, else UTF-8).
HRESULT LoadRegistryScript(HMODULE module, UINT resourceId, std::wstring* script) noexcept;
// Runs resource `resourceId` of `module` with "Module"/"Module_Raw" set to the module's path.
HRESULT UpdateRegistryFromResource(HMODULE module, UINT resourceId, BOOL bRegister,
                                   RegistryTarget& target) noexcept;
#endif

}  // namespace comkit

#if defined(_WIN32)
// Inside a class derived from CComCoClass: its registry entries are script resource `id` of the
// binary that GetModule() was initialised with, written beneath HKEY_CLASSES_ROOT.
#define DECLARE_REGISTRY_RESOURCEID(id)                                                              \
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister) {                                           \
        ::comkit::Win32RegistryTarget target;                                                        \
        return ::comkit::UpdateRegistryFromResource(::comkit::GetModule().GetModuleInstance(), (id), \
                                                    bRegister, target);                              \
    }
#endif
