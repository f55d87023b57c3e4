// CComBSTR: one owned BSTR, freed when the holder goes away.
//
// Null and empty are different states: a null CComBSTR holds no string (m_str is null), an empty
// one holds a zero-length string. Both have Length() 0; copies keep the state (null stays null,
// empty stays empty), and operator== treats null and empty as equal, as the system reads strings.
//
// Allocation failures are never silent: the HRESULT methods return E_OUTOFMEMORY and leave the
// held string unchanged; constructors and assignments, which cannot return a code, throw
// std::bad_alloc (to be caught at the interface boundary).
// Not synchronised: one CComBSTR is used by one thread at a time.
#pragma once

#include <string_view>
#include <utility>

#include "platform/win32.h"

namespace comkit {

class CComBSTR {
  public:
    CComBSTR() noexcept = default;
    CComBSTR(std::nullptr_t) noexcept {}
    // A copy of null-terminated text; null text gives a null string.
    CComBSTR(const wchar_t* text);
    // A copy of `length` characters of text (embedded nulls kept). Length 0 with null text gives a
    // null string; length 0 with non-null text an empty one.
    CComBSTR(unsigned length, const wchar_t* text);
    CComBSTR(std::wstring_view text);
    CComBSTR(const CComBSTR& other);
    CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}
    ~CComBSTR() { Empty(); }

    CComBSTR& operator=(const CComBSTR& other);
    CComBSTR& operator=(CComBSTR&& other) noexcept;
    CComBSTR& operator=(const wchar_t* text);

    BSTR Get() const noexcept { return m_str; }
    operator BSTR() const noexcept { return m_str; }
    // The characters held (empty for null), embedded nulls included.
    std::wstring_view View() const noexcept { return {m_str ? m_str : L"", Length()}; }
    unsigned Length() const noexcept { return SysStringLen(m_str); }
    bool IsNull() const noexcept { return m_str == nullptr; }
    // Length() == 0, inline and without counting for a string whose first character is no null:
    // a BSTR's characters are followed by a null, so such a string holds at least one.
    bool IsEmpty() const noexcept { return !m_str || (m_str[0] == L'\0' && SysStringLen(m_str) == 0); }

    // The address to receive a new string; the held one is freed first.
    BSTR* put() noexcept {
        Empty();
        return &m_str;
    }
    // Takes over `text` (the old string is freed).
    void Attach(BSTR text) noexcept;
    // Hands the string to the caller; this becomes null.
    BSTR Detach() noexcept { return std::exchange(m_str, nullptr); }
    // Frees the string; this becomes null. Inline, and no call for a null string: most holders
    // on the hot paths end null (handed out, or never filled).
    void Empty() noexcept {
        if (m_str) {
            SysFreeString(std::exchange(m_str, nullptr));
        }
    }

    // Appends text. Appending to a null string allocates one; appending null text or zero
    // characters changes nothing (a null string stays null).
    HRESULT Append(const wchar_t* text) noexcept;
    HRESULT Append(const wchar_t* text, unsigned length) noexcept;
    HRESULT AppendBSTR(BSTR text) noexcept;  // all SysStringLen(text) characters
    HRESULT Append(const CComBSTR& other) noexcept { return AppendBSTR(other.m_str); }

    // A new copy for an out-argument: null when this is null, else a string of the same
    // characters. E_POINTER for a null out, E_OUTOFMEMORY (*out null) when allocation fails.
    HRESULT CopyTo(BSTR* out) const noexcept;
    // Replaces the string by a copy of null-terminated text (null text: becomes null).
    HRESULT AssignCopy(const wchar_t* text) noexcept;
    // Replaces the string by a copy of another BSTR, all its SysStringLen characters.
    HRESULT AssignBSTR(BSTR text) noexcept;
    // Replaces the string by a non-null empty one.
    HRESULT MakeEmpty() noexcept;

    BSTR m_str = nullptr;
};

// Same characters; a null string equals an empty one.
bool operator==(const CComBSTR& a, const CComBSTR& b) noexcept;
bool operator==(const CComBSTR& a, const wchar_t* b) noexcept;

namespace fault_injection {
// Makes the next `count` string allocations of CComBSTR on the calling thread fail, so tests can
// reach the out-of-memory paths. Ends (count 0) with the returned guard.
class ScopedStringAllocationFailure {
  public:
    explicit ScopedStringAllocationFailure(int count);
    ~ScopedStringAllocationFailure();
    ScopedStringAllocationFailure(const ScopedStringAllocationFailure&) = delete;
    ScopedStringAllocationFailure& operator=(const ScopedStringAllocationFailure&) = delete;
};
}  // namespace fault_injection

}  // namespace comkit
