#include "platform/linux/case_folding.h"

#include <clocale>
#include <locale.h>

namespace ttmx::platform_linux {
namespace {

// Made once and never freed: callers on any thread may fold until the process ends.
locale_t CaseLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

wint_t FoldCase(wint_t c) {
    if (c < 0x80) {
        return (c >= L'A' && c <= L'Z') ? c + (L'a' - L'A') : c;
    }
    const locale_t locale = CaseLocale();
    return locale ? towlower_l(c, locale) : c;
}

}  // namespace ttmx::platform_linux
