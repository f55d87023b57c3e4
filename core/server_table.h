// The server table of a core: its entries in prefix order, with two indexes beside that order so
// that the look-ups made under the table lock do not grow with the table.
//
// The order (CompareNoCase of the prefixes) is the table's: every walk (enumeration, reload,
// traces) sees it. The indexes only find entries:
//  - by prefix: a hash of the prefix with the letters A to Z folded to one case, and one
//    comparison of the folded texts. Prefixes that differ in the case of other letters are equal
//    to the table as well; a prefix the index does not know is looked up in the order, so the
//    index finds exactly what the order finds;
//  - by redundancy registration cookie (m_dwRedundancyCookie, set through SetRedundancyCookie);
//  - by address, for the proxy release message, which names its entry by address.
//
// Locking: the table has no lock of its own. Its owner keeps it GUARDED_BY(m_csServers)
// (core/lto_mx_base.h), so the order and the indexes are read and changed under that lock, and
// only by the operations below, which change them together.
//
// Lifetime: an entry stays at one address from its insertion until it is destroyed, also when it
// is extracted (in its node) or when two tables are swapped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>

#include "comkit/bstr.h"
#include "core/server_entry.h"
#include "core/server_prefix.h"
#include "platform/win32.h"

namespace ttmx {

class CServerTable {
  public:
    using Entries = std::map<comkit::CComBSTR, CServerEntryMx, ServerPrefixLess>;
    using iterator = Entries::iterator;
    using const_iterator = Entries::const_iterator;
    using node_type = Entries::node_type;

    CServerTable() = default;
    CServerTable(const CServerTable&) = delete;
    CServerTable& operator=(const CServerTable&) = delete;
    // Entries leave in their destructors; see CServerEntryMx for what that calls.
    ~CServerTable() = default;

    // The walk, in prefix order.
    iterator begin() noexcept { return m_entries.begin(); }
    iterator end() noexcept { return m_entries.end(); }
    const_iterator begin() const noexcept { return m_entries.begin(); }
    const_iterator end() const noexcept { return m_entries.end(); }
    std::size_t size() const noexcept { return m_entries.size(); }
    bool empty() const noexcept { return m_entries.empty(); }

    // The entry of a prefix, or end(). A null prefix finds nothing.
    iterator find(BSTR bstrPrefix);
    // The same for counted text; it is copied into a BSTR only when the index does not know it.
    iterator find(std::wstring_view prefix);
    // Builds an entry in place under a copy of its prefix, which must be absent. The entry's owner
    // is set by the caller.
    CServerEntryMx& emplace(BSTR bstrPrefix, BSTR bstrPC1, BSTR bstrPC2, BSTR bstrPreferredPC,
                            IRedundancyState2* pRedundancyState);
    // Takes an entry out of the order and every index; it is destroyed with the node.
    node_type extract(iterator position);
    // Removes and destroys every entry.
    void clear() noexcept;
    void swap(CServerTable& other) noexcept;

    // Sets the entry's redundancy registration cookie (0: none) and indexes it. A cookie names one
    // live registration, so it names at most one entry.
    void SetRedundancyCookie(CServerEntryMx& entry, DWORD dwCookie);
    // The entry registered under a cookie, or null (also for 0).
    CServerEntryMx* FindByRedundancyCookie(DWORD dwCookie) const;
    // The entry at an address, or null when no entry of the table is there. The address is only
    // compared, and followed once it is found.
    CServerEntryMx* FindByAddress(std::uintptr_t address) const;

  private:
    // A prefix as the index sees it: the text of an entry's key, or of the one looked up, with the
    // hash of its folded text, so that a chain of the index is walked without reading texts.
    struct PrefixText {
        PrefixText(const wchar_t* prefixText, unsigned prefixLength);
        const wchar_t* text;
        unsigned length;
        std::size_t hash;
    };
    struct FoldedHash {
        std::size_t operator()(const PrefixText& prefix) const noexcept { return prefix.hash; }
    };
    struct FoldedEqual {
        bool operator()(const PrefixText& a, const PrefixText& b) const noexcept;
    };

    // The index's answer for a prefix, or end() when it does not know the prefix.
    iterator FindIndexed(const wchar_t* text, unsigned length);
    void Unindex(iterator position) noexcept;

    Entries m_entries;
    // Keys point into the keys of m_entries, which do not move while their node lives.
    std::unordered_map<PrefixText, iterator, FoldedHash, FoldedEqual> m_byFoldedPrefix;
    std::unordered_map<DWORD, CServerEntryMx*> m_byRedundancyCookie;
    std::unordered_map<std::uintptr_t, CServerEntryMx*> m_byAddress;
};

}  // namespace ttmx
