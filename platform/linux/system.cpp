// Computer name, string comparison, case-insensitive C runtime comparison and debug output.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cwchar>
#include <cwctype>
#include <string>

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

// Sort key of one character: symbols, then digits, then letters; within a group code point order.
// With ignoreCase letters compare as their lower-case form.
unsigned long long CollationKey(wchar_t c, bool ignoreCase) {
    if (c < 0x80) {
        // Prefixes and host names are ASCII: decide without the C library's locale look-ups.
        wchar_t lower = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c;
        unsigned long long asciiGroup = (c >= L'0' && c <= L'9') ? 1 : (lower >= L'a' && lower <= L'z') ? 2 : 0;
        return (asciiGroup << 32) | static_cast<unsigned long long>(ignoreCase ? lower : c);
    }
    wint_t folded = ignoreCase ? std::towlower(static_cast<wint_t>(c)) : static_cast<wint_t>(c);
    unsigned long long group = std::iswdigit(static_cast<wint_t>(c))   ? 1
                               : std::iswalpha(static_cast<wint_t>(c)) ? 2
                                                                       : 0;
    return (group << 32) | static_cast<unsigned long long>(folded);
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
    for (std::size_t i = 0; i < length1 && i < length2; ++i) {
        unsigned long long key1 = CollationKey(lpString1[i], ignoreCase);
        unsigned long long key2 = CollationKey(lpString2[i], ignoreCase);
        if (key1 != key2) {
            return key1 < key2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
        }
    }
    if (length1 == length2) {
        return CSTR_EQUAL;
    }
    return length1 < length2 ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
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
        wint_t c1 = std::towlower(static_cast<wint_t>(string1[i]));
        wint_t c2 = std::towlower(static_cast<wint_t>(string2[i]));
        if (c1 != c2 || c1 == 0) {
            return static_cast<int>(c1) - static_cast<int>(c2);
        }
    }
    return 0;
}
