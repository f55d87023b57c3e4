// Letter case folding that no locale setting of the process changes: a component inside someone
// else's process must not see its ordered tables change when the host calls setlocale. The
// platform's invariant comparisons (CompareStringW with NORM_IGNORECASE, _wcsicmp, ProgIDs) see
// letters through it.
#pragma once

#include <cwctype>
#include <string_view>

namespace ttmx::platform_linux {

// The lower-case form of c by the Unicode simple case mapping (ASCII only, if the system offers no
// UTF-8 character classes).
wint_t FoldCaseInvariant(wint_t c);

// Equal after FoldCaseInvariant, character by character.
bool EqualsIgnoringCaseInvariant(std::wstring_view a, std::wstring_view b);

}  // namespace ttmx::platform_linux
