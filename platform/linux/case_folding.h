// Letter case folding that no locale setting of the process changes: a component inside someone
// else's process must not see its ordered tables change when the host calls setlocale.
#pragma once

#include <cwctype>

namespace ttmx::platform_linux {

// The lower-case form of c by the Unicode simple case mapping (ASCII only, if the system offers no
// UTF-8 character classes).
wint_t FoldCase(wint_t c);

}  // namespace ttmx::platform_linux
