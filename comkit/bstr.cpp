/*
 * Implements an owning BSTR holder whose copies go through one allocation helper, so a test can
 * make any of them fail. Constructors and assignment operators reach it through a throwing
 * wrapper, while the HRESULT methods call it directly and turn null into E_OUTOFMEMORY. Methods
 * that replace the string build the new one first and hand it to Attach last, which is why a
 * failure leaves the old string in place.
 */
#include "comkit/bstr.h"

#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

namespace comkit {
namespace {

// Counts down per thread, so a failure set up by one thread does not touch allocations made by
// another.
thread_local int t_failingAllocations = 0;

// Every allocation of the class goes through here, so tests can make it fail.
BSTR AllocateString(const wchar_t* text, unsigned length) noexcept {
    if (t_failingAllocations > 0) {
        --t_failingAllocations;
        return nullptr;
    }
    return SysAllocStringLen(text, length);
}

unsigned TextLength(const wchar_t* text) noexcept {
    return text ? static_cast<unsigned>(std::wcslen(text)) : 0;
}

// A copy of `length` characters, or null for (null, 0); throws when allocation fails.
BSTR CopyOrThrow(const wchar_t* text, unsigned length) {
    // Null text with a nonzero length does not stop here: it allocates a string of that length
    // whose characters are not filled in.
    if (!text && length == 0) {
        return nullptr;
    }
    BSTR copy = AllocateString(text, length);
    if (!copy) {
        throw std::bad_alloc();
    }
    return copy;
}

}  // namespace

CComBSTR::CComBSTR(const wchar_t* text) : m_str(CopyOrThrow(text, TextLength(text))) {}

CComBSTR::CComBSTR(unsigned length, const wchar_t* text) : m_str(CopyOrThrow(text, length)) {}

// A default-made view has null data; substituting L"" makes it an empty string rather than a null
// one.
CComBSTR::CComBSTR(std::wstring_view text)
    : m_str(CopyOrThrow(text.data() ? text.data() : L"", static_cast<unsigned>(text.size()))) {}

CComBSTR::CComBSTR(const CComBSTR& other) : m_str(CopyOrThrow(other.m_str, other.Length())) {}

// The copy exists before Attach frees anything, so a throw leaves the target as it was.
CComBSTR& CComBSTR::operator=(const CComBSTR& other) {
    if (this != &other) {
        Attach(CopyOrThrow(other.m_str, other.Length()));
    }
    return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& other) noexcept {
    if (this != &other) {
        Attach(other.Detach());
    }
    return *this;
}

CComBSTR& CComBSTR::operator=(const wchar_t* text) {
    Attach(CopyOrThrow(text, TextLength(text)));
    return *this;
}

void CComBSTR::Attach(BSTR text) noexcept {
    BSTR old = std::exchange(m_str, text);
    // Attaching the string already held must not free it, or m_str would dangle.
    if (old != text) {
        SysFreeString(old);
    }
}

HRESULT CComBSTR::Append(const wchar_t* text) noexcept {
    return Append(text, TextLength(text));
}

HRESULT CComBSTR::Append(const wchar_t* text, unsigned length) noexcept {
    if (!text || length == 0) {
        return S_OK;
    }
    const unsigned held = Length();
    // A BSTR's byte length must fit in 32 bits.
    constexpr unsigned kMaxChars = std::numeric_limits<UINT>::max() / sizeof(OLECHAR) / 2;
    if (length > kMaxChars - held) {
        return E_OUTOFMEMORY;
    }
    // Null text asks only for room; both parts are copied in below.
    BSTR joined = AllocateString(nullptr, held + length);
    if (!joined) {
        return E_OUTOFMEMORY;
    }
    // A null string has length 0 and no buffer to copy from.
    if (held) {
        std::memcpy(joined, m_str, held * sizeof(OLECHAR));
    }
    std::memcpy(joined + held, text, length * sizeof(OLECHAR));
    joined[held + length] = L'\0';
    // Comes after both copies because text may point into the held string, as when a string is
    // appended to itself.
    Attach(joined);
    return S_OK;
}

HRESULT CComBSTR::AppendBSTR(BSTR text) noexcept {
    return Append(text, SysStringLen(text));
}

// The previous value of *out is overwritten without being freed, so the caller must not leave an
// owned string there.
HRESULT CComBSTR::CopyTo(BSTR* out) const noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!m_str) {
        return S_OK;
    }
    *out = AllocateString(m_str, Length());
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CComBSTR::AssignCopy(const wchar_t* text) noexcept {
    if (!text) {
        Empty();
        return S_OK;
    }
    BSTR copy = AllocateString(text, TextLength(text));
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    Attach(copy);
    return S_OK;
}

HRESULT CComBSTR::AssignBSTR(BSTR text) noexcept {
    if (!text) {
        Empty();
        return S_OK;
    }
    BSTR copy = AllocateString(text, SysStringLen(text));
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    Attach(copy);
    return S_OK;
}

HRESULT CComBSTR::MakeEmpty() noexcept {
    BSTR empty = AllocateString(L"", 0);
    if (!empty) {
        return E_OUTOFMEMORY;
    }
    Attach(empty);
    return S_OK;
}

bool operator==(const CComBSTR& a, const CComBSTR& b) noexcept {
    return a.View() == b.View();
}

// b is read up to its first null, so a held string with an embedded null never equals its own
// prefix.
bool operator==(const CComBSTR& a, const wchar_t* b) noexcept {
    return a.View() == std::wstring_view(b ? b : L"");
}

namespace fault_injection {

ScopedStringAllocationFailure::ScopedStringAllocationFailure(int count) {
    // The count is set, not added: a nested guard replaces the outer one's count, and its end
    // clears it.
    t_failingAllocations = count;
}

ScopedStringAllocationFailure::~ScopedStringAllocationFailure() {
    t_failingAllocations = 0;
}

}  // namespace fault_injection

}  // namespace comkit
