/*
 * Lays the string out by hand at the end of the first of two pages and withdraws access to the
 * second. The constructor either finishes the layout or leaves m_pages and m_text null, which Get
 * passes on and the destructor checks.
 */
#include "tests/support/guarded_string.h"

#include <cstring>
#include <cwchar>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace ttmx::test {

GuardedString::GuardedString(const wchar_t* text) {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    m_pageSize = info.dwPageSize;
    m_pages = VirtualAlloc(nullptr, 2 * m_pageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    DWORD previous = 0;
    if (m_pages &&
        !VirtualProtect(static_cast<char*>(m_pages) + m_pageSize, m_pageSize, PAGE_NOACCESS, &previous)) {
        VirtualFree(m_pages, 0, MEM_RELEASE);
        m_pages = nullptr;
    }
#else
    m_pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* pages = mmap(nullptr, 2 * m_pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    m_pages = pages == MAP_FAILED ? nullptr : pages;
    // A string without its guard page would catch nothing, so a failed protection gives both pages
    // back and counts as a failed set-up.
    if (m_pages && mprotect(static_cast<char*>(m_pages) + m_pageSize, m_pageSize, PROT_NONE) != 0) {
        munmap(m_pages, 2 * m_pageSize);
        m_pages = nullptr;
    }
#endif
    if (!m_pages) {
        return;
    }
    // [byte length][characters][terminator], the terminator ending the first page.
    const size_t length = std::wcslen(text);
    // With a 4096-byte page, 2-byte wchar_t and the text "ab", the characters start at 4096 - 6 =
    // 4090 and their byte length, 4, sits at 4086. Text, terminator and length must fit in one
    // page.
    char* pageEnd = static_cast<char*>(m_pages) + m_pageSize;
    auto* characters = reinterpret_cast<wchar_t*>(pageEnd - (length + 1) * sizeof(wchar_t));
    const auto bytes = static_cast<UINT>(length * sizeof(wchar_t));
    std::memcpy(reinterpret_cast<char*>(characters) - sizeof(bytes), &bytes, sizeof(bytes));
    std::wmemcpy(characters, text, length + 1);
    m_text = characters;
}

// The string lives inside the pages, so it must not be used after this object is gone, nor be
// passed to SysFreeString.
GuardedString::~GuardedString() {
    if (!m_pages) {
        return;
    }
#if defined(_WIN32)
    VirtualFree(m_pages, 0, MEM_RELEASE);
#else
    munmap(m_pages, 2 * m_pageSize);
#endif
}

}  // namespace ttmx::test
