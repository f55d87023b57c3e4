// The registration script read into keys, before the registrar (comkit/registrar.h) writes any.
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
//    that is followed directly by other text begins a name, as in a braced GUID). A key name
//    may be a path of several keys ("A\B"), none of its parts empty.
//  - Markings before a key name: "NoRemove", "ForceRemove", "Delete" (keywords in any ASCII
//    letter case; a quoted name is never a keyword). A Delete key has no value and no block.
//  - "%NAME%" is replaced, anywhere in the text and before the quotes are read, by the value of
//    the replacement of that name (names in any ASCII letter case); "%%" stands for one "%". A
//    value that lands inside quotes must have its quotes doubled (QuoteForScript).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32.h"

namespace comkit {

// What a script that cannot be read gives (syntax, an unknown value type, an unknown
// replacement, another root key).
inline constexpr HRESULT kUnreadableScript = DISP_E_EXCEPTION;

enum class KeyMark { kNone, kNoRemove, kForceRemove, kDelete };

struct ScriptValue {
    std::wstring name;
    std::wstring text;
};

struct ScriptKey {
    std::wstring name;  // a path below the parent key
    KeyMark mark = KeyMark::kNone;
    std::optional<std::wstring> defaultValue;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> subkeys;
};

// Replacement names and their values.
using ScriptReplacements = std::vector<std::pair<std::wstring, std::wstring>>;

// The keys of every root block, in script order: S_OK, kUnreadableScript (and no keys),
// E_OUTOFMEMORY, or E_POINTER for a null `keys`.
HRESULT ParseRegistryScript(std::wstring_view script, const ScriptReplacements& replacements,
                            std::vector<ScriptKey>* keys) noexcept;

// The text with every single quote doubled, for a replacement that lands inside quotes.
std::wstring QuoteForScript(std::wstring_view text);

}  // namespace comkit
