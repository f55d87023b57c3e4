#include "platform/linux/case_folding.h"

#include <algorithm>
#include <clocale>
#include <locale.h>

#include "platform/ascii_case.h"

namespace ttmx::platform_linux {
namespace {

// Made once and never freed: callers on any thread may fold until the process ends.
locale_t CaseLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

wint_t FoldCaseInvariant(wint_t c) {
    if (c < 0x80) {
        return static_cast<wint_t>(FoldAsciiCase(static_cast<wchar_t>(c)));
    }
    const locale_t locale = CaseLocale();
    return locale ? towlower_l(c, locale) : c;
}

bool EqualsIgnoringCaseInvariant(std::wstring_view a, std::wstring_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
        return FoldCaseInvariant(static_cast<wint_t>(x)) == FoldCaseInvariant(static_cast<wint_t>(y));
    });
}

}  // namespace ttmx::platform_linux
