/*
 * Turns registration script text into a tree of ScriptKey entries. It works in three passes:
 * replacements are expanded in the raw text, the result is split into tokens, and a recursive
 * descent parser builds the keys. As expansion comes first, a replacement's value is read as
 * script text and its quotes and braces count as syntax. A failure in any pass gives the caller an
 * empty list and one common error code, without a position.
 */
#include "comkit/registry_script.h"

#include <new>
#include <utility>

#include "platform/ascii_case.h"

namespace comkit {
namespace {

using ttmx::EqualsIgnoringAsciiCase;

bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

enum class TokenKind { kWord, kQuoted, kOpen, kClose, kEquals, kEnd };

// The text is filled for words and quoted strings and stays empty for the other kinds.
struct Token {
    TokenKind kind;
    std::wstring text;
};

// Copies the script with each %name% replaced; false for an unknown name or a % without a partner.
// Inserted values are not scanned again, so a % inside a path stays as it is.
bool ExpandReplacements(std::wstring_view script, const ScriptReplacements& replacements, std::wstring* out) {
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] != L'%') {
            out->push_back(script[i]);
            continue;
        }
        size_t close = script.find(L'%', i + 1);
        if (close == std::wstring_view::npos) {
            return false;
        }
        std::wstring_view name = script.substr(i + 1, close - i - 1);
        // Two adjacent percent signs enclose an empty name and stand for one literal %, so 100%%
        // becomes 100%.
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
        // The loop's own increment then steps past the closing %.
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
                    // A doubled quote is one quote within the text: 'It''s' is read as It's. A
                    // single one ends the text.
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
            // A brace opens a block only before white space, a closing brace or the end of the
            // script. In {Other} it begins a word instead, which lets class ids serve as key names
            // without quotes.
            ++i;
        } else if (c == L'{' && (i + 1 == n || IsSpace(text[i + 1]) || text[i + 1] == L'}')) {
            tokens->push_back({TokenKind::kOpen, {}});
            ++i;
        } else {
            size_t start = i;
            // Braces do not end a word, so {Other} stays whole, but B} is also a single word: a
            // closing brace needs a space after an unquoted name.
            while (i < n && !IsSpace(text[i]) && text[i] != L'=' && text[i] != L'\'') {
                ++i;
            }
            tokens->push_back({TokenKind::kWord, text.substr(start, i - start)});
        }
    }
    // The end token lets the parser look ahead without checking bounds.
    tokens->push_back({TokenKind::kEnd, {}});
    return true;
}

// Reads the tokens once from front to back, looking one ahead. The token list is never changed
// after construction, so the references that Peek and Next return stay valid while parsing goes
// on.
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
            // The null value list marks a root block, where ParseBlock turns down any val entry.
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
        // Stays on the end token, so repeated calls after the end keep returning it and never
        // leave the vector.
        if (token.kind != TokenKind::kEnd) {
            ++m_next;
        }
        return token;
    }
    // Only bare words count as keywords; a key called Delete can be written as 'Delete' in quotes.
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
                // Evaluation from left to right is what consumes name, equals sign and text in
                // order, and the null check comes first so that values is set when it is used
                // below.
                if (!values || !ParseName(&value.name) || Next().kind != TokenKind::kEquals ||
                    !ParseStringValue(&value.text)) {
                    return false;
                }
                values->push_back(std::move(value));
                continue;
            }
            ScriptKey key;
            if (IsKeyword(token, L"NoRemove")) {
                key.mark = KeyMark::kNoRemove;
            } else if (IsKeyword(token, L"ForceRemove")) {
                key.mark = KeyMark::kForceRemove;
            } else if (IsKeyword(token, L"Delete")) {
                key.mark = KeyMark::kDelete;
            }
            // Steps over the mark, so that the next token is taken as the name even if it is a
            // keyword too.
            if (key.mark != KeyMark::kNone) {
                Next();
            }
            if (!ParseName(&key.name) || !IsKeyPath(key.name)) {
                return false;
            }
            if (Peek().kind == TokenKind::kEquals) {
                Next();
                std::wstring text;
                // Delete takes neither a default value nor a block, so a script that gives it one
                // is unreadable.
                if (key.mark == KeyMark::kDelete || !ParseStringValue(&text)) {
                    return false;
                }
                key.defaultValue = std::move(text);
            }
            if (Peek().kind == TokenKind::kOpen) {
                Next();
                // Recurses with this key's own lists, which is why val is allowed at every level
                // below the root.
                if (key.mark == KeyMark::kDelete || !ParseBlock(&key.subkeys, &key.values)) {
                    return false;
                }
            }
            keys->push_back(std::move(key));
        }
    }

    std::vector<Token> m_tokens;
    size_t m_next = 0;
};

}  // namespace

HRESULT ParseRegistryScript(std::wstring_view script, const ScriptReplacements& replacements,
                            std::vector<ScriptKey>* keys) noexcept {
    if (!keys) {
        return E_POINTER;
    }
    keys->clear();
    try {
        std::wstring expanded;
        std::vector<Token> tokens;
        // Each pass runs only if the one before it succeeded. The parser may have stored complete
        // keys before it met an error, hence the clearing below.
        if (!ExpandReplacements(script, replacements, &expanded) || !Tokenize(expanded, &tokens) ||
            !Parser(std::move(tokens)).ParseScript(keys)) {
            keys->clear();
            return kUnreadableScript;
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        keys->clear();
        return E_OUTOFMEMORY;
    }
}

// The counterpart of the tokenizer's rule for doubled quotes: It's becomes It''s. It adds no
// surrounding quotes; the script supplies those.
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

}  // namespace comkit
