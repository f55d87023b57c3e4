#include "core/server_table.h"

#include <utility>

#include "platform/ascii_case.h"

namespace ttmx {
namespace {

std::uintptr_t AddressOf(const CServerEntryMx& entry) {
    return reinterpret_cast<std::uintptr_t>(&entry);
}

}  // namespace

std::size_t CServerTable::FoldedHash::operator()(const PrefixText& prefix) const noexcept {
    // FNV-1a over the folded characters.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned i = 0; i < prefix.length; ++i) {
        hash ^= static_cast<std::uint64_t>(FoldAsciiCase(prefix.text[i]));
        hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

bool CServerTable::FoldedEqual::operator()(const PrefixText& a, const PrefixText& b) const noexcept {
    return a.length == b.length &&
           EqualsIgnoringAsciiCase(std::wstring_view(a.text, a.length), std::wstring_view(b.text, b.length));
}

CServerTable::iterator CServerTable::find(BSTR bstrPrefix) {
    if (!bstrPrefix) {
        return m_entries.end();
    }
    auto indexed = m_byFoldedPrefix.find(PrefixText{bstrPrefix, SysStringLen(bstrPrefix)});
    if (indexed != m_byFoldedPrefix.end()) {
        return indexed->second;
    }
    // Equal in the table's order but not to the index: another letter differs in case.
    return m_entries.find(bstrPrefix);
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
