// Strict conversion between wide text and UTF-8, for what must cross a boundary exactly (the
// plant's wire, plant files): text that is not well-formed Unicode is reported, never repaired or
// passed through as something else.
//
// Wide text is UTF-16 where wchar_t has 16 bits (Windows) and UTF-32 where it has 32 (Linux). It
// is well-formed when its units are Unicode scalar values: no surrogate outside a high-low pair
// (UTF-16), no surrogate at all and nothing above U+10FFFF (UTF-32). UTF-8 is well-formed when
// every sequence is the shortest for its scalar value, which is no surrogate and at most U+10FFFF.
// Plain functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ttmx::standins {

bool IsUnicodeText(std::wstring_view text);
// The UTF-8 of well-formed wide text; false (and *out unchanged) when `text` is not well-formed.
bool UnicodeToUtf8(std::wstring_view text, std::string* out);
// The wide text of well-formed UTF-8; false when it is not, with the offset of the first byte of
// the malformed sequence in *badOffset (when given) and *out unchanged.
bool Utf8ToUnicode(std::string_view text, std::wstring* out, size_t* badOffset = nullptr);

}  // namespace ttmx::standins
