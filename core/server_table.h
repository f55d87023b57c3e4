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
// Beside them, what the last load of the server list read: each row's texts, in the row order,
// and the entry the row named. A reload compares a row with the same row of the last load, in
// memory read in order, and an unchanged row finds its entry without the indexes or the entry's
// texts. Each entry is named by at most one row; an entry that leaves the table leaves its row.
// The load pass counts the entries it named, so that a load that named them all finds no stale
// entry without walking the table.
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
#include <vector>

#include "comkit/bstr.h"
#include "core/folded_text_index.h"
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
    // When the prefix is absent and insertHint is given, *insertHint is where it would go: an
    // emplace with that hint, before any other change, makes no second search of the order.
    // Inline up to the index's answer: every forwarded call looks up its server here.
    iterator find(std::wstring_view prefix, iterator* insertHint = nullptr) {
        auto found = FindIndexed(prefix.data(), static_cast<unsigned>(prefix.size()));
        return found != m_entries.end() ? found : FindInOrder(prefix, insertHint);
    }
    // Builds an entry in place under a copy of its prefix, which must be absent. The entry's owner
    // is set by the caller.
    CServerEntryMx& emplace(BSTR bstrPrefix, BSTR bstrPC1, BSTR bstrPC2, BSTR bstrPreferredPC,
                            IRedundancyState2* pRedundancyState);
    CServerEntryMx& emplace(iterator insertHint, BSTR bstrPrefix, BSTR bstrPC1, BSTR bstrPC2,
                            BSTR bstrPreferredPC, IRedundancyState2* pRedundancyState);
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

    // --- Loads of the server list ------------------------------------------------------------
    // One row as a load reads it: the server name, both hosts and the preferred host.
    struct LoadRow {
        std::wstring_view name;
        std::wstring_view pc1;
        std::wstring_view pc2;
        std::wstring_view preferred;
    };
    // Starts a load pass of `rows` rows: no entry is named by it yet; room for that many entries
    // is made in the indexes.
    void BeginLoad(std::size_t rows);
    // When row `row` of the last load had exactly these texts (ordinal) and the entry it named is
    // still in the table: that entry, now named by this pass and marked kReloadMarkKept. Else
    // null, and nothing changes.
    CServerEntryMx* NameSameRowAsLastLoad(std::size_t row, const LoadRow& texts) noexcept;
    // Row `row` of this pass names `entry`, with these texts; the entry's m_nReloadMark is set by
    // the caller before. The entry's earlier row, and the entry that this row named before, are
    // forgotten.
    void NameInLoad(std::size_t row, CServerEntryMx& entry, const LoadRow& texts);
    // Ends a pass that read `rows` rows: the rows past them are forgotten.
    void EndLoad(std::size_t rows) noexcept;
    // Whether a row of this pass names the entry, and whether such rows name every entry.
    bool NamedInLoad(const CServerEntryMx& entry) const noexcept;
    bool AllNamedInLoad() const noexcept { return m_namedInLoad == m_entries.size(); }
    // Marks every entry that no row of this pass names kReloadMarkStale (a load that stops early).
    void MarkUnnamedStale() noexcept;

  private:
    // The index's answer for a prefix, or end() when it does not know the prefix.
    iterator FindIndexed(const wchar_t* text, unsigned length) noexcept {
        const iterator* indexed = m_byFoldedPrefix.find(text, length);
        return indexed ? *indexed : m_entries.end();
    }
    // find's search of the order, for a prefix the index does not know.
    iterator FindInOrder(std::wstring_view prefix, iterator* insertHint);
    // Puts a new entry of the order into the indexes; without memory for that, it leaves the order
    // again and the exception goes on.
    CServerEntryMx& Index(iterator position);
    void Unindex(iterator position) noexcept;
    // A row of the last load, or of this one once read: its texts, one after the other in
    // m_loadTexts, its entry (null once the entry left the table or another row named it), the
    // pass that read it and the entry's m_nReloadMark, so that an unchanged row reads no entry.
    struct LoadRecord {
        CServerEntryMx* entry = nullptr;
        std::size_t textOffset = 0;
        unsigned lengths[4] = {};
        unsigned pass = 0;
        LONG mark = kReloadMarkStale;
    };
    bool SameTexts(const LoadRecord& record, const LoadRow& texts) const noexcept;
    void ForgetLoadRow(CServerEntryMx& entry) noexcept;
    void CompactLoadTexts();

    Entries m_entries;
    // Keys point into the keys of m_entries, which do not move while their node lives.
    FoldedTextIndex<iterator> m_byFoldedPrefix;
    std::unordered_map<DWORD, CServerEntryMx*> m_byRedundancyCookie;
    std::unordered_map<std::uintptr_t, CServerEntryMx*> m_byAddress;
    std::vector<LoadRecord> m_loadRows;
    std::vector<wchar_t> m_loadTexts;
    std::size_t m_liveLoadTexts = 0;  // characters of m_loadTexts that a record names
    unsigned m_loadPass = 0;          // the pass now or last under way; 0: none yet
    std::size_t m_namedInLoad = 0;    // records of that pass that name an entry
};

}  // namespace ttmx
