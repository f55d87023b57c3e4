// Computer name, string comparison, case-insensitive C runtime comparison and debug output.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <string>

#include "platform/linux/case_folding.h"
#include "platform/linux/winapi.h"

namespace {

// Appends the UTF-8 form of `code` (invalid code points become U+FFFD).
template <class Sink>
void PutUtf8(Sink& out, char32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD;
    }
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// A bounded byte buffer on the stack that spills to the heap only for very long lines.
class LineBuffer {
  public:
    void push_back(char c) {
        if (m_used < sizeof m_local && m_heap.empty()) {
            m_local[m_used++] = c;
            return;
        }
        if (m_heap.empty()) {
            m_heap.assign(m_local, m_used);
        }
        m_heap.push_back(c);
    }
    const char* data() const { return m_heap.empty() ? m_local : m_heap.data(); }
    std::size_t size() const { return m_heap.empty() ? m_used : m_heap.size(); }

  private:
    char m_local[2048];
    std::size_t m_used = 0;
    std::string m_heap;
};

void WriteOnce(const char* bytes, std::size_t length) {
    ssize_t written;
    do {
        written = ::write(2, bytes, length);
    } while (written < 0 && errno == EINTR);
}

// String order as the platform's word sort gives it for ASCII text:
//  1. characters by primary weight: controls, then punctuation and symbols in kSymbolOrder, then
//     digits, then letters (either case alike), then everything else by code point; hyphen and
//     apostrophe have no primary weight;
//  2. without NORM_IGNORECASE, the first letter that differs only in case: lower before upper;
//  3. the hyphens and apostrophes: one earlier in the string sorts later, hyphen after apostrophe,
//     more of them after fewer.
// Every level is a lexicographic order, so the whole is strict and total; with NORM_IGNORECASE
// two strings are equal exactly when they differ in letter case only.
constexpr wchar_t kSymbolOrder[] = L" !\"#$%&()*,./:;?@[\\]^_`{|}~+<=>";

constexpr bool IsAsciiLetter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// 0 for the characters that only count at the last level.
constexpr unsigned AsciiWeight(wchar_t c) {
    if (c == L'-' || c == L'\'') {
        return 0;
    }
    if (c < 0x20 || c == 0x7F) {
        return 1 + static_cast<unsigned>(c == 0x7F ? 0x20 : c);
    }
    if (c >= L'0' && c <= L'9') {
        return 0x100 + static_cast<unsigned>(c - L'0');
    }
    if (IsAsciiLetter(c)) {
        return 0x200 + static_cast<unsigned>((c | 0x20) - L'a');
    }
    unsigned rank = 0;
    while (kSymbolOrder[rank] != c) {
        ++rank;
    }
    return 0x40 + rank;
}

// Prefixes and host names are ASCII: their weights come from a table, without locale look-ups.
struct AsciiWeights {
    unsigned weight[0x80];
    constexpr AsciiWeights() : weight() {
        for (wchar_t c = 0; c < 0x80; ++c) {
            weight[c] = AsciiWeight(c);
        }
    }
};
constexpr AsciiWeights kAsciiWeights;

unsigned PrimaryWeight(wchar_t c) {
    if (c >= 0 && c < 0x80) {
        return kAsciiWeights.weight[c];
    }
    return 0x300 + static_cast<unsigned>(ttmx::platform_linux::FoldCaseInvariant(static_cast<wint_t>(c)));
}

unsigned SpecialWeight(wchar_t c) {
    return c == L'-' ? 2 : 1;
}

int Sign(long long difference) {
    return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

// The usual case of prefixes and host names, decided in one pass: ASCII text with no character
// that only counts at a later level, compared without case. Returns false (and decides nothing)
// when the text needs the full comparison.
bool CompareSimpleAscii(const wchar_t* a, std::size_t lengthA, const wchar_t* b, std::size_t lengthB,
                        int* order) {
    auto simple = [](wchar_t c) { return c >= 0 && c < 0x80 && kAsciiWeights.weight[c] != 0; };
    const std::size_t common = lengthA < lengthB ? lengthA : lengthB;
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] == b[i]) {
            // The same character at the same place ties at every level and keeps both texts
            // aligned, whatever its weight.
            continue;
        }
        if (!simple(a[i]) || !simple(b[i])) {
            return false;
        }
        unsigned weightA = kAsciiWeights.weight[a[i]];
        unsigned weightB = kAsciiWeights.weight[b[i]];
        if (weightA != weightB) {
            // Everything after this point only matters at later levels, and only when this level
            // ties; the remaining characters may be anything.
            *order = weightA < weightB ? -1 : 1;
            return true;
        }
    }
    const wchar_t* rest = lengthA > common ? a : b;
    for (std::size_t i = common; i < (lengthA > common ? lengthA : lengthB); ++i) {
        if (!simple(rest[i])) {
            return false;
        }
    }
    *order = lengthA == lengthB ? 0 : lengthA < lengthB ? -1 : 1;
    return true;
}

// <0, 0, >0 as a sorts before, with or after b.
int CompareText(const wchar_t* a, std::size_t lengthA, const wchar_t* b, std::size_t lengthB,
                bool ignoreCase) {
    int simpleOrder = 0;
    if (ignoreCase && CompareSimpleAscii(a, lengthA, b, lengthB, &simpleOrder)) {
        return simpleOrder;
    }
    // Level 1.
    std::size_t i = 0, j = 0;
    for (;;) {
        while (i < lengthA && PrimaryWeight(a[i]) == 0) {
            ++i;
        }
        while (j < lengthB && PrimaryWeight(b[j]) == 0) {
            ++j;
        }
        if (i == lengthA || j == lengthB) {
            if (i != lengthA || j != lengthB) {
                return i == lengthA ? -1 : 1;
            }
            break;
        }
        if (int order = Sign(static_cast<long long>(PrimaryWeight(a[i])) - PrimaryWeight(b[j]))) {
            return order;
        }
        ++i;
        ++j;
    }
    // Level 2: the primary sequences are equal, so their letters pair up in order.
    if (!ignoreCase) {
        for (i = 0, j = 0;; ++i, ++j) {
            while (i < lengthA && PrimaryWeight(a[i]) == 0) {
                ++i;
            }
            while (j < lengthB && PrimaryWeight(b[j]) == 0) {
                ++j;
            }
            if (i == lengthA || j == lengthB) {
                break;
            }
            if (a[i] != b[j]) {  // the same letter in another case: lower case first
                return ttmx::platform_linux::FoldCaseInvariant(static_cast<wint_t>(a[i])) ==
                               static_cast<wint_t>(a[i])
                           ? -1
                           : 1;
            }
        }
    }
    // Level 3.
    for (i = 0, j = 0;; ++i, ++j) {
        while (i < lengthA && PrimaryWeight(a[i]) != 0) {
            ++i;
        }
        while (j < lengthB && PrimaryWeight(b[j]) != 0) {
            ++j;
        }
        if (i == lengthA || j == lengthB) {
            return i == lengthA ? (j == lengthB ? 0 : -1) : 1;
        }
        if (i != j) {
            return i < j ? 1 : -1;
        }
        if (int order = Sign(static_cast<long long>(SpecialWeight(a[i])) - SpecialWeight(b[j]))) {
            return order;
        }
    }
}

}  // namespace

BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
    if (!nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The NetBIOS form: first label, upper-case, at most MAX_COMPUTERNAME_LENGTH characters.
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = 0;
    for (const char* p = host; *p && *p != '.' && length < MAX_COMPUTERNAME_LENGTH; ++p) {
        name[length++] = static_cast<wchar_t>(std::towupper(static_cast<unsigned char>(*p)));
    }
    name[length] = L'\0';
    if (!lpBuffer || *nSize < length + 1) {
        *nSize = length + 1;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::wmemcpy(lpBuffer, name, length + 1);
    *nSize = length;
    return TRUE;
}

int WINAPI CompareStringW(LCID, DWORD dwCmpFlags, PCNZWCH lpString1, int cchCount1, PCNZWCH lpString2,
                          int cchCount2) {
    if (!lpString1 || !lpString2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (dwCmpFlags & ~static_cast<DWORD>(NORM_IGNORECASE)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    bool ignoreCase = (dwCmpFlags & NORM_IGNORECASE) != 0;
    std::size_t length1 = cchCount1 < 0 ? std::wcslen(lpString1) : static_cast<std::size_t>(cchCount1);
    std::size_t length2 = cchCount2 < 0 ? std::wcslen(lpString2) : static_cast<std::size_t>(cchCount2);
    int order = CompareText(lpString1, length1, lpString2, length2, ignoreCase);
    return order < 0 ? CSTR_LESS_THAN : order > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
    if (!lpOutputString) {
        return;
    }
    LineBuffer line;
    for (const wchar_t* p = lpOutputString; *p; ++p) {
        PutUtf8(line, static_cast<char32_t>(*p));
    }
    WriteOnce(line.data(), line.size());
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    if (lpOutputString) {
        WriteOnce(lpOutputString, std::strlen(lpOutputString));
    }
}

int _wcsicmp(const wchar_t* string1, const wchar_t* string2) {
    return _wcsnicmp(string1, string2, static_cast<std::size_t>(-1));
}

int _wcsnicmp(const wchar_t* string1, const wchar_t* string2, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        wint_t c1 = ttmx::platform_linux::FoldCaseInvariant(static_cast<wint_t>(string1[i]));
        wint_t c2 = ttmx::platform_linux::FoldCaseInvariant(static_cast<wint_t>(string2[i]));
        if (c1 != c2 || c1 == 0) {
            return static_cast<int>(c1) - static_cast<int>(c2);
        }
    }
    return 0;
}
