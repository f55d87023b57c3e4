// BSTR: [DWORD byte length][characters][terminator], the BSTR pointing at the characters.
#include <cstdlib>
#include <cwchar>
#include <limits>

#include "platform/linux/winapi.h"

namespace {

constexpr std::size_t kPrefixBytes = sizeof(DWORD);

DWORD* PrefixOf(BSTR text) {
    return reinterpret_cast<DWORD*>(reinterpret_cast<BYTE*>(text) - kPrefixBytes);
}

bool LengthFits(UINT length) {
    constexpr std::size_t kMaxChars =
        (std::numeric_limits<DWORD>::max() - kPrefixBytes) / sizeof(OLECHAR) - 1;
    return length <= kMaxChars;
}

// A string of `length` characters: copied from `source` (which may overlap nothing of the new
// block) or zero-filled when `source` is null.
BSTR Allocate(const OLECHAR* source, UINT length) {
    if (!LengthFits(length)) {
        return nullptr;
    }
    std::size_t bytes = static_cast<std::size_t>(length) * sizeof(OLECHAR);
    auto* block = static_cast<BYTE*>(std::malloc(kPrefixBytes + bytes + sizeof(OLECHAR)));
    if (!block) {
        return nullptr;
    }
    *reinterpret_cast<DWORD*>(block) = static_cast<DWORD>(bytes);
    auto* text = reinterpret_cast<BSTR>(block + kPrefixBytes);
    if (source) {
        std::wmemcpy(text, source, length);
    } else {
        std::wmemset(text, L'\0', length);
    }
    text[length] = L'\0';
    return text;
}

}  // namespace

BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    if (!psz) {
        return nullptr;
    }
    std::size_t length = std::wcslen(psz);
    if (length > std::numeric_limits<UINT>::max()) {
        return nullptr;
    }
    return Allocate(psz, static_cast<UINT>(length));
}

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    return Allocate(strIn, ui);
}

INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr) {
        return FALSE;
    }
    if (!psz) {
        SysFreeString(*pbstr);
        *pbstr = nullptr;
        return TRUE;
    }
    std::size_t length = std::wcslen(psz);
    if (length > std::numeric_limits<UINT>::max()) {
        return FALSE;
    }
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(length));
}

INT WINAPI SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (!pbstr) {
        return FALSE;
    }
    BSTR old = *pbstr;
    BSTR replacement = Allocate(psz, len);
    if (!replacement) {
        return FALSE;
    }
    if (!psz && old) {
        // No source: the string keeps what fits of its old characters.
        UINT keep = SysStringLen(old) < len ? SysStringLen(old) : len;
        std::wmemcpy(replacement, old, keep);
    }
    SysFreeString(old);  // after the copy: psz may point into the old string
    *pbstr = replacement;
    return TRUE;
}

void WINAPI SysFreeString(BSTR bstrString) {
    if (bstrString) {
        std::free(PrefixOf(bstrString));
    }
}

UINT WINAPI SysStringLen(BSTR pbstr) {
    return pbstr ? *PrefixOf(pbstr) / sizeof(OLECHAR) : 0;
}

UINT WINAPI SysStringByteLen(BSTR bstr) {
    return bstr ? *PrefixOf(bstr) : 0;
}
