#include "comkit/registrar.h"

#include <new>
#include <utility>

namespace comkit {
namespace {

constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorAccessDenied = 5;
// A script that cannot be read.
constexpr HRESULT kScriptError = DISP_E_EXCEPTION;

using ttmx::EqualsIgnoringAsciiCase;

bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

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

std::wstring JoinPath(const std::wstring& parent, const std::wstring& name) {
    return parent.empty() ? name : parent + L"\\" + name;
}

// --- The script, read in full before anything is written ---------------------------------

enum class Mark { kNone, kNoRemove, kForceRemove, kDelete };

struct ScriptValue {
    std::wstring name;
    std::wstring text;
};

struct ScriptKey {
    std::wstring name;
    Mark mark = Mark::kNone;
    std::optional<std::wstring> defaultValue;
    std::vector<ScriptValue> values;
    std::vector<ScriptKey> subkeys;
};

enum class TokenKind { kWord, kQuoted, kOpen, kClose, kEquals, kEnd };

struct Token {
    TokenKind kind;
    std::wstring text;
};

bool ExpandReplacements(const std::wstring& script,
                        const std::vector<std::pair<std::wstring, std::wstring>>& replacements,
                        std::wstring* out) {
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] != L'%') {
            out->push_back(script[i]);
            continue;
        }
        size_t close = script.find(L'%', i + 1);
        if (close == std::wstring::npos) {
            return false;
        }
        std::wstring_view name(script.data() + i + 1, close - i - 1);
        if (name.empty()) {
            out->push_back(L'%');
        } else {
            const std::wstring* value = nullptr;
            for (const auto& [candidate, text] : replacements) {
                if (EqualsIgnoringAsciiCase(candidate, name)) {
                    value = &text;
                }
            }
            if (!value) {
                return false;
            }
            out->append(*value);
        }
        i = close;
    }
    return true;
}

bool Tokenize(const std::wstring& text, std::vector<Token>* tokens) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        wchar_t c = text[i];
        if (IsSpace(c)) {
            ++i;
        } else if (c == L'\'') {
            std::wstring quoted;
            ++i;
            for (;;) {
                if (i >= n) {
                    return false;  // unterminated
                }
                if (text[i] == L'\'') {
                    if (i + 1 < n && text[i + 1] == L'\'') {
                        quoted.push_back(L'\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                quoted.push_back(text[i++]);
            }
            tokens->push_back({TokenKind::kQuoted, std::move(quoted)});
        } else if (c == L'}') {
            tokens->push_back({TokenKind::kClose, {}});
            ++i;
        } else if (c == L'=') {
            tokens->push_back({TokenKind::kEquals, {}});
            ++i;
        } else if (c == L'{' && (i + 1 == n || IsSpace(text[i + 1]) || text[i + 1] == L'}')) {
            tokens->push_back({TokenKind::kOpen, {}});
            ++i;
        } else {
            size_t start = i;
            while (i < n && !IsSpace(text[i]) && text[i] != L'=' && text[i] != L'\'') {
                ++i;
            }
            tokens->push_back({TokenKind::kWord, text.substr(start, i - start)});
        }
    }
    tokens->push_back({TokenKind::kEnd, {}});
    return true;
}

class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : m_tokens(std::move(tokens)) {}

    // Every root block's keys, in script order.
    bool ParseScript(std::vector<ScriptKey>* keys) {
        while (Peek().kind != TokenKind::kEnd) {
            const Token& root = Next();
            if (root.kind != TokenKind::kWord ||
                !(EqualsIgnoringAsciiCase(root.text, L"HKCR") ||
                  EqualsIgnoringAsciiCase(root.text, L"HKEY_CLASSES_ROOT"))) {
                return false;
            }
            if (Next().kind != TokenKind::kOpen || !ParseBlock(keys, nullptr)) {
                return false;
            }
        }
        return true;
    }

  private:
    const Token& Peek() const { return m_tokens[m_next]; }
    const Token& Next() {
        const Token& token = m_tokens[m_next];
        if (token.kind != TokenKind::kEnd) {
            ++m_next;
        }
        return token;
    }
    bool IsKeyword(const Token& token, const wchar_t* keyword) const {
        return token.kind == TokenKind::kWord && EqualsIgnoringAsciiCase(token.text, keyword);
    }
    bool ParseName(std::wstring* name) {
        const Token& token = Next();
        if ((token.kind != TokenKind::kWord && token.kind != TokenKind::kQuoted) || token.text.empty()) {
            return false;
        }
        *name = token.text;
        return true;
    }
    // A key name names a key below its parent: no part of its path may be empty, or it would
    // stand for the parent itself (or one of its ancestors).
    static bool IsKeyPath(const std::wstring& name) {
        return name.front() != L'\\' && name.back() != L'\\' && name.find(L"\\\\") == std::wstring::npos;
    }
    // "s 'text'"
    bool ParseStringValue(std::wstring* text) {
        if (!IsKeyword(Next(), L"s")) {
            return false;
        }
        const Token& value = Next();
        if (value.kind != TokenKind::kQuoted) {
            return false;
        }
        *text = value.text;
        return true;
    }
    // The entries up to and including the closing brace. `values` is null in a root block.
    bool ParseBlock(std::vector<ScriptKey>* keys, std::vector<ScriptValue>* values) {
        for (;;) {
            const Token& token = Peek();
            if (token.kind == TokenKind::kClose) {
                Next();
                return true;
            }
            if (token.kind == TokenKind::kEnd) {
                return false;
            }
            if (IsKeyword(token, L"val")) {
                Next();
                ScriptValue value;
                if (!values || !ParseName(&value.name) || Next().kind != TokenKind::kEquals ||
                    !ParseStringValue(&value.text)) {
                    return false;
                }
                values->push_back(std::move(value));
                continue;
            }
            ScriptKey key;
            if (IsKeyword(token, L"NoRemove")) {
                key.mark = Mark::kNoRemove;
            } else if (IsKeyword(token, L"ForceRemove")) {
                key.mark = Mark::kForceRemove;
            } else if (IsKeyword(token, L"Delete")) {
                key.mark = Mark::kDelete;
            }
            if (key.mark != Mark::kNone) {
                Next();
            }
            if (!ParseName(&key.name) || !IsKeyPath(key.name)) {
                return false;
            }
            if (Peek().kind == TokenKind::kEquals) {
                Next();
                std::wstring text;
                if (key.mark == Mark::kDelete || !ParseStringValue(&text)) {
                    return false;
                }
                key.defaultValue = std::move(text);
            }
            if (Peek().kind == TokenKind::kOpen) {
                Next();
                if (key.mark == Mark::kDelete || !ParseBlock(&key.subkeys, &key.values)) {
                    return false;
                }
            }
            keys->push_back(std::move(key));
        }
    }

    std::vector<Token> m_tokens;
    size_t m_next = 0;
};

// --- Running it --------------------------------------------------------------------------

HRESULT RegisterKey(RegistryTarget& target, const std::wstring& parent, const ScriptKey& key) {
    const std::wstring path = JoinPath(parent, key.name);
    if (key.mark == Mark::kDelete || key.mark == Mark::kForceRemove) {
        HRESULT hr = target.DeleteKeyTree(path);
        if (FAILED(hr) || key.mark == Mark::kDelete) {
            return hr;
        }
    }
    HRESULT hr = target.CreateKey(path);
    if (SUCCEEDED(hr) && key.defaultValue) {
        hr = target.SetStringValue(path, L"", *key.defaultValue);
    }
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
    const std::wstring path = JoinPath(parent, key.name);
    if (key.mark == Mark::kDelete) {
        return S_OK;
    }
    bool exists = false;
    HRESULT hr = target.KeyExists(path, &exists);
    if (FAILED(hr) || !exists) {
        return FAILED(hr) ? hr : S_OK;
    }
    if (key.mark == Mark::kForceRemove) {
        hr = target.DeleteKeyTree(path);
        return FAILED(hr) ? hr : S_OK;
    }
    if (key.mark != Mark::kNoRemove) {
        for (const ScriptValue& value : key.values) {
            hr = target.DeleteValue(path, value.name);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    for (const ScriptKey& subkey : key.subkeys) {
        hr = UnregisterKey(target, path, subkey);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (key.mark == Mark::kNoRemove) {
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

// --- CRegObject ----------------------------------------------------------------------------

HRESULT CRegObject::AddReplacement(const wchar_t* name, const wchar_t* value) noexcept {
    if (!name || !*name || !value) {
        return E_INVALIDARG;
    }
    try {
        for (auto& [existing, text] : m_replacements) {
            if (EqualsIgnoringAsciiCase(existing, name)) {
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
    try {
        std::wstring expanded;
        std::vector<Token> tokens;
        if (!ExpandReplacements(script, m_replacements, &expanded) || !Tokenize(expanded, &tokens)) {
            return kScriptError;
        }
        std::vector<ScriptKey> keys;
        if (!Parser(std::move(tokens)).ParseScript(&keys)) {
            return kScriptError;
        }
        for (const ScriptKey& key : keys) {
            HRESULT hr = bRegister ? RegisterKey(m_target, L"", key) : UnregisterKey(m_target, L"", key);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

std::wstring QuoteForScript(std::wstring_view text) {
    std::wstring quoted;
    for (wchar_t c : text) {
        quoted.push_back(c);
        if (c == L'\'') {
            quoted.push_back(L'\'');
        }
    }
    return quoted;
}

HRESULT UpdateRegistryFromScript(const wchar_t* script, const wchar_t* modulePath, BOOL bRegister,
                                 RegistryTarget& target) noexcept {
    if (!script || !modulePath) {
        return E_INVALIDARG;
    }
    try {
        CRegObject registrar(target);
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

// --- MemoryRegistryTarget ------------------------------------------------------------------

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
    return const_cast<MemoryRegistryTarget*>(this)->Find(path);
}

HRESULT MemoryRegistryTarget::CreateKey(const std::wstring& path) {
    Key* key = &m_root;
    for (const std::wstring& part : SplitPath(path)) {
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
    auto [it, inserted] = key->values.try_emplace(name, name, value);
    if (!inserted) {
        it->second.second = value;
    }
    return S_OK;
}

HRESULT MemoryRegistryTarget::DeleteValue(const std::wstring& path, const std::wstring& name) {
    Key* key = Find(path);
    return key && key->values.erase(name) ? S_OK : S_FALSE;
}

HRESULT MemoryRegistryTarget::DeleteKeyTree(const std::wstring& path) {
    std::vector<std::wstring> parts = SplitPath(path);
    if (parts.empty()) {
        return E_INVALIDARG;
    }
    std::wstring leaf = parts.back();
    parts.pop_back();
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
    if (!key) {
        return HRESULT_FROM_WIN32(kErrorFileNotFound);
    }
    *hasSubkeys = !key->subkeys.empty();
    return S_OK;
}

bool MemoryRegistryTarget::HasKey(const std::wstring& path) const {
    return Find(path) != nullptr;
}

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

std::vector<std::wstring> MemoryRegistryTarget::Lines() const {
    std::vector<std::wstring> lines;
    for (const auto& [name, key] : m_root.subkeys) {
        Describe(key, key.name, &lines);
    }
    return lines;
}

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

// --- The system registry (Windows) ---------------------------------------------------------

#if defined(_WIN32)

namespace {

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

HRESULT FromStatus(LONG status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

}  // namespace

Win32RegistryTarget::Win32RegistryTarget(HKEY root, std::wstring base)
    : m_root(root), m_base(std::move(base)) {}

std::wstring Win32RegistryTarget::Full(const std::wstring& path) const {
    return JoinPath(m_base, path);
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
    return status == ERROR_FILE_NOT_FOUND ? S_FALSE : FromStatus(status);
}

HRESULT Win32RegistryTarget::DeleteKeyTree(const std::wstring& path) {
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
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
}

HRESULT Win32RegistryTarget::HasSubkeys(const std::wstring& path, bool* hasSubkeys) {
    if (!hasSubkeys) {
        return E_POINTER;
    }
    *hasSubkeys = false;
    KeyHandle key;
    LONG status = RegOpenKeyExW(m_root, Full(path).c_str(), 0, KEY_READ, key.put());
    if (status != ERROR_SUCCESS) {
        return FromStatus(status);
    }
    DWORD subkeys = 0;
    status = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr);
    *hasSubkeys = subkeys != 0;
    return FromStatus(status);
}

HRESULT LoadRegistryScript(HMODULE module, UINT resourceId, std::wstring* script) noexcept {
    if (!script) {
        return E_POINTER;
    }
    script->clear();
    // A failure that left no error code still fails: an empty script must not pass for success.
    auto lastError = [] {
        const DWORD error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    };
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resourceId), L"REGISTRY");
    if (!found) {
        return lastError();
    }
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    DWORD size = SizeofResource(module, found);
    if (!data) {
        return lastError();
    }
    try {
        auto* bytes = static_cast<const unsigned char*>(data);
        if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            script->assign(reinterpret_cast<const wchar_t*>(bytes + 2), (size - 2) / sizeof(wchar_t));
        } else {
            if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
                bytes += 3;
                size -= 3;
            }
            int chars = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes),
                                            static_cast<int>(size), nullptr, 0);
            if (size && chars <= 0) {
                return lastError();
            }
            script->resize(static_cast<size_t>(chars));
            MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(size),
                                script->data(), chars);
        }
        while (!script->empty() && script->back() == L'\0') {
            script->pop_back();
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UpdateRegistryFromResource(HMODULE module, UINT resourceId, BOOL bRegister,
                                   RegistryTarget& target) noexcept {
    try {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
            if (length == 0) {
                return HRESULT_FROM_WIN32(GetLastError());
            }
            if (length < path.size()) {
                path.resize(length);
                break;
            }
            path.resize(path.size() * 2);
        }
        std::wstring script;
        HRESULT hr = LoadRegistryScript(module, resourceId, &script);
        if (FAILED(hr)) {
            return hr;
        }
        return UpdateRegistryFromScript(script.c_str(), path.c_str(), bRegister, target);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

#endif

}  // namespace comkit
