#include "core/server_table.h"

#include <cwchar>
#include <utility>

#include "platform/ascii_case.h"

namespace ttmx {
namespace {

std::uintptr_t AddressOf(const CServerEntryMx& entry) {
    return reinterpret_cast<std::uintptr_t>(&entry);
}

inline std::uint64_t Folded(wchar_t c) {
    return static_cast<std::uint64_t>(FoldAsciiCase(c));
}

// The hash of the folded text: four characters a step in two independent lanes, one
// multiplication each, then a final mix.
std::size_t FoldedTextHash(const wchar_t* text, unsigned length) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t first = length;
    std::uint64_t second = 0;
    unsigned i = 0;
    for (; i + 3 < length; i += 4) {
        first = (first ^ (Folded(text[i]) | Folded(text[i + 1]) << 32)) * kMultiplier;
        second = (second ^ (Folded(text[i + 2]) | Folded(text[i + 3]) << 32)) * kMultiplier;
    }
    for (; i < length; ++i) {
        first = (first ^ Folded(text[i])) * kMultiplier;
    }
    std::uint64_t hash = (first ^ (second << 31 | second >> 33)) * kMultiplier;
    return static_cast<std::size_t>(hash ^ (hash >> 29));
}

}  // namespace

CServerTable::PrefixText::PrefixText(const wchar_t* prefixText, unsigned prefixLength)
    : text(prefixText), length(prefixLength), hash(FoldedTextHash(prefixText, prefixLength)) {}

bool CServerTable::FoldedEqual::operator()(const PrefixText& a, const PrefixText& b) const noexcept {
    if (a.hash != b.hash || a.length != b.length) {
        return false;
    }
    if (std::wmemcmp(a.text, b.text, a.length) == 0) {
        return true;  // the usual case: the caller spells the prefix as the table does
    }
    for (unsigned i = 0; i < a.length; ++i) {
        if (Folded(a.text[i]) != Folded(b.text[i])) {
            return false;
        }
    }
    return true;
}

CServerTable::iterator CServerTable::FindIndexed(const wchar_t* text, unsigned length) {
    auto indexed = m_byFoldedPrefix.find(PrefixText{text, length});
    return indexed == m_byFoldedPrefix.end() ? m_entries.end() : indexed->second;
}

CServerTable::iterator CServerTable::find(BSTR bstrPrefix) {
    if (!bstrPrefix) {
        return m_entries.end();
    }
    auto found = FindIndexed(bstrPrefix, SysStringLen(bstrPrefix));
    // Not in the index, but maybe equal in the table's order: another letter differs in case.
    return found != m_entries.end() ? found : m_entries.find(bstrPrefix);
}

CServerTable::iterator CServerTable::find(std::wstring_view prefix) {
    auto found = FindIndexed(prefix.data(), static_cast<unsigned>(prefix.size()));
    return found != m_entries.end() ? found : m_entries.find(comkit::CComBSTR(prefix).Get());
}

CServerEntryMx& CServerTable::emplace(BSTR bstrPrefix, BSTR bstrPC1, BSTR bstrPC2, BSTR bstrPreferredPC,
                                      IRedundancyState2* pRedundancyState) {
    auto [position, inserted] =
        m_entries.try_emplace(comkit::CComBSTR(SysStringLen(bstrPrefix), bstrPrefix), bstrPrefix, bstrPC1,
                              bstrPC2, bstrPreferredPC, pRedundancyState);
    if (!inserted) {
        return position->second;
    }
    try {
        m_byAddress.emplace(AddressOf(position->second), &position->second);
        m_byFoldedPrefix.emplace(PrefixText{position->first.Get(), position->first.Length()}, position);
    } catch (...) {
        m_byAddress.erase(AddressOf(position->second));
        m_entries.erase(position);
        throw;
    }
    return position->second;
}

void CServerTable::Unindex(iterator position) noexcept {
    CServerEntryMx& entry = position->second;
    auto registered = m_byRedundancyCookie.find(entry.m_dwRedundancyCookie);
    if (registered != m_byRedundancyCookie.end() && registered->second == &entry) {
        m_byRedundancyCookie.erase(registered);
    }
    m_byFoldedPrefix.erase(PrefixText{position->first.Get(), position->first.Length()});
    m_byAddress.erase(AddressOf(entry));
}

CServerTable::node_type CServerTable::extract(iterator position) {
    Unindex(position);
    return m_entries.extract(position);
}

void CServerTable::clear() noexcept {
    m_byFoldedPrefix.clear();
    m_byRedundancyCookie.clear();
    m_byAddress.clear();
    m_entries.clear();
}

void CServerTable::swap(CServerTable& other) noexcept {
    m_entries.swap(other.m_entries);
    m_byFoldedPrefix.swap(other.m_byFoldedPrefix);
    m_byRedundancyCookie.swap(other.m_byRedundancyCookie);
    m_byAddress.swap(other.m_byAddress);
}

void CServerTable::SetRedundancyCookie(CServerEntryMx& entry, DWORD dwCookie) {
    if (dwCookie != 0) {
        m_byRedundancyCookie[dwCookie] = &entry;  // may throw: the entry is not changed yet
    }
    const DWORD previous = entry.m_dwRedundancyCookie;
    if (previous != 0 && previous != dwCookie) {
        auto registered = m_byRedundancyCookie.find(previous);
        if (registered != m_byRedundancyCookie.end() && registered->second == &entry) {
            m_byRedundancyCookie.erase(registered);
        }
    }
    entry.m_dwRedundancyCookie = dwCookie;
}

CServerEntryMx* CServerTable::FindByRedundancyCookie(DWORD dwCookie) const {
    if (dwCookie == 0) {
        return nullptr;
    }
    auto registered = m_byRedundancyCookie.find(dwCookie);
    return registered == m_byRedundancyCookie.end() ? nullptr : registered->second;
}

CServerEntryMx* CServerTable::FindByAddress(std::uintptr_t address) const {
    auto found = m_byAddress.find(address);
    return found == m_byAddress.end() ? nullptr : found->second;
}

}  // namespace ttmx
