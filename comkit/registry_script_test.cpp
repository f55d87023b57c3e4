/*
 * Checks ParseRegistryScript and QuoteForScript on text alone, without a registry target. For
 * scripts that parse, Describe flattens the key tree into lines, so one vector comparison covers
 * names, markings, values and their order. Scripts that fail are parsed into a vector that already
 * holds a key, which shows that an error empties it. Both tables of cases use the same single
 * replacement, NAME.
 */
#include "comkit/registry_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace comkit {
namespace {

using Lines = std::vector<std::wstring>;

// How a key's marking shows after its path.
const wchar_t* MarkName(KeyMark mark) {
    // Indexed by the enumerator's value, so the order here must follow KeyMark: kNone is 0 and
    // gives no suffix, kDelete is 3 and gives " [Delete]".
    const wchar_t* const names[] = {L"", L" [NoRemove]", L" [ForceRemove]", L" [Delete]"};
    return names[static_cast<int>(mark)];
}

// One line per key ("A\B", its marking after it) and per value ("A\B: name = text", "@" for the
// default value), in script order, each key's values before its subkeys.
void Describe(const std::vector<ScriptKey>& keys, const std::wstring& parent, Lines* lines) {
    for (const ScriptKey& key : keys) {
        // A name that is itself a path stays one key: 'C\D' beneath {1-2} gives the single line
        // "{1-2}\C\D", with no line for C alone.
        const std::wstring path = parent.empty() ? key.name : parent + L"\\" + key.name;
        lines->push_back(path + MarkName(key.mark));
        // Tests for presence, not for text: a default value of s '' would still give a line,
        // ending in "= ".
        if (key.defaultValue) {
            lines->push_back(path + L": @ = " + *key.defaultValue);
        }
        for (const ScriptValue& value : key.values) {
            lines->push_back(path + L": " + value.name + L" = " + value.text);
        }
        Describe(key.subkeys, path, lines);
    }
}

TEST(RegistryScriptTest, ScriptSyntax) {
    struct Case {
        const char* name;
        const wchar_t* script;
        Lines expected;
    };
    const Case cases[] = {
        {"quoted names, doubled quotes, any keyword case",
         L"HKEY_CLASSES_ROOT { 'A Key' = s 'it''s' { VAL 'my value' = s '' } noremove 'NoRemove' { } }",
         {L"A Key", L"A Key: @ = it's", L"A Key: my value = ", L"NoRemove [NoRemove]"}},
        {"percent signs", L"HKCR { Pct = s '100%% of %name%' }", {L"Pct", L"Pct: @ = 100% of value"}},
        {"several root blocks and braces without spaces before",
         L"HKCR {\nA {}\n}\nhkcr\n{\nB\n}\n",
         {L"A", L"B"}},
        {"markings, braced names and key paths",
         L"HKCR { Old { Sub } } HKCR { Delete Old FORCEREMOVE {1-2} = s 'x' { 'C\\D' } }",
         {L"Old", L"Old\\Sub", L"Old [Delete]", L"{1-2} [ForceRemove]", L"{1-2}: @ = x", L"{1-2}\\C\\D"}},
        {"empty script", L"  \r\n ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScriptKey> keys;
        // The replacement is registered as NAME while the script writes %name%, so the "percent
        // signs" case also covers the letter case of names.
        EXPECT_EQ(ParseRegistryScript(c.script, {{L"NAME", L"value"}}, &keys), S_OK);
        Lines lines;
        Describe(keys, L"", &lines);
        EXPECT_EQ(lines, c.expected);
    }
}

TEST(RegistryScriptTest, ScriptsThatCannotBeReadGiveNoKeys) {
    const struct {
        const char* name;
        const wchar_t* script;
    } cases[] = {
        {"unterminated quote", L"HKCR { A = s 'text }"},
        {"missing closing brace", L"HKCR { A { B }"},
        {"another root key", L"HKLM { Software }"},
        {"no root key", L"{ A }"},
        {"value type other than s", L"HKCR { A = d '1' }"},
        {"value without quotes", L"HKCR { A = s text }"},
        {"unknown replacement", L"HKCR { A = s '%NOSUCH%' }"},
        {"unpaired percent", L"HKCR { A = s '50%' }"},
        {"val in a root block", L"HKCR { val A = s 'x' }"},
        {"Delete with a value", L"HKCR { Delete A = s 'x' }"},
        {"empty key name", L"HKCR { '' = s 'x' }"},
        {"key name of a backslash only", L"HKCR { NoRemove A { ForceRemove '\\' = s 'x' } }"},
        {"key name with an empty part", L"HKCR { NoRemove A { ForceRemove 'B\\\\C' } }"},
        {"key name ending in a backslash", L"HKCR { A\\ = s 'x' }"},
        {"error after valid keys", L"HKCR { A = s 'x' { B } } HKCR { C = s 'y' } }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with one key in the vector; with an empty one, the check below would pass even if
        // the parser never cleared it.
        std::vector<ScriptKey> keys(1);
        EXPECT_EQ(ParseRegistryScript(c.script, {{L"NAME", L"value"}}, &keys), kUnreadableScript);
        EXPECT_TRUE(keys.empty());
    }
    EXPECT_EQ(kUnreadableScript, DISP_E_EXCEPTION);
    EXPECT_EQ(ParseRegistryScript(L"HKCR { }", {}, nullptr), E_POINTER);
}

TEST(RegistryScriptTest, QuoteForScriptDoublesEverySingleQuote) {
    // Each quote is doubled on its own: the single one becomes two and the adjacent pair becomes
    // four, so a pair is not taken as already doubled.
    EXPECT_EQ(QuoteForScript(L"a'b''c"), L"a''b''''c");
    EXPECT_EQ(QuoteForScript(L""), L"");
}

}  // namespace
}  // namespace comkit
