/*
 * Holds the server entries in a map ordered by prefix, with side indexes by folded prefix, by
 * address and by redundancy cookie that point into that map. Insertion ends in Index and removal
 * starts with Unindex, so the indexes refer only to entries the map still owns. For reloads it
 * also remembers, per row, the texts last read and the entry they named, so that an unchanged row
 * is recognised without a search. A load starts with BeginLoad, which opens a new pass; rows are
 * then named, and only after that can MarkUnnamedStale tell which entries were left out. EndLoad
 * drops records of surplus rows and may compact the stored texts.
 */
#include "core/server_table.h"

#include <algorithm>
#include <cwchar>
#include <new>
#include <utility>

namespace ttmx {
namespace {

// The address serves as a plain number for a key. It stays valid for as long as the entry lives,
// because the map's nodes do not move when others are added or removed.
std::uintptr_t AddressOf(const CServerEntryMx& entry) {
    return reinterpret_cast<std::uintptr_t>(&entry);
}

}  // namespace

// Tries the index first and falls back to the map's own order, which also equates letters outside
// A to Z that differ only in case. A null prefix finds nothing.
CServerTable::iterator CServerTable::find(BSTR bstrPrefix) {
    if (!bstrPrefix) {
        return m_entries.end();
    }
    auto found = FindIndexed(bstrPrefix, SysStringLen(bstrPrefix));
    // Not in the index, but maybe equal in the table's order: another letter differs in case.
    return found != m_entries.end() ? found : m_entries.find(bstrPrefix);
}

// Searches by the map's order alone. lower_bound gives the first key not before the prefix, which
// is a match when the prefix is not before that key either. With "Plant5::" and "Plant9::" in the
// table, "Plant7::" stops at "Plant9::", is not equal, and the hint becomes that position. The
// hint is written only when nothing matches.
CServerTable::iterator CServerTable::FindInOrder(std::wstring_view prefix, iterator* insertHint) {
    comkit::CComBSTR copy(prefix);
    auto lower = m_entries.lower_bound(copy.Get());
    if (lower != m_entries.end() && !m_entries.key_comp()(copy.Get(), lower->first)) {
        return lower;  // equal in the order
    }
    if (insertHint) {
        *insertHint = lower;
    }
    return m_entries.end();
}

// When the prefix is already present, the existing entry is returned unchanged and the other
// arguments are ignored.
CServerEntryMx& CServerTable::emplace(BSTR bstrPrefix, BSTR bstrPC1, BSTR bstrPC2, BSTR bstrPreferredPC,
                                      IRedundancyState2* pRedundancyState) {
    auto [position, inserted] =
        m_entries.try_emplace(comkit::CComBSTR(SysStringLen(bstrPrefix), bstrPrefix), bstrPrefix, bstrPC1,
                              bstrPC2, bstrPreferredPC, pRedundancyState);
    return inserted ? Index(position) : position->second;
}

CServerEntryMx& CServerTable::emplace(iterator insertHint, BSTR bstrPrefix, BSTR bstrPC1, BSTR bstrPC2,
                                      BSTR bstrPreferredPC, IRedundancyState2* pRedundancyState) {
    // The hinted try_emplace returns only a position, not whether it inserted, so the size before
    // and after tells. An entry that was already there must not be indexed again.
    const std::size_t before = m_entries.size();
    auto position = m_entries.try_emplace(insertHint, comkit::CComBSTR(SysStringLen(bstrPrefix), bstrPrefix),
                                          bstrPrefix, bstrPC1, bstrPC2, bstrPreferredPC, pRedundancyState);
    return m_entries.size() != before ? Index(position) : position->second;
}

// Completes an insertion or takes it back: if an index cannot grow, the new entry leaves the map
// too and the exception goes on to the caller.
CServerEntryMx& CServerTable::Index(iterator position) {
    try {
        m_byAddress.emplace(AddressOf(position->second), &position->second);
        m_byFoldedPrefix.insert(position->first.Get(), position->first.Length(), position);
    } catch (...) {
        // Erasing an address that was never added does nothing, so this serves a failure of either
        // insert. It has to precede the erase from the map, which destroys the entry.
        m_byAddress.erase(AddressOf(position->second));
        m_entries.erase(position);
        throw;
    }
    return position->second;
}

void CServerTable::Unindex(iterator position) noexcept {
    CServerEntryMx& entry = position->second;
    auto registered = m_byRedundancyCookie.find(entry.m_dwRedundancyCookie);
    // Another entry may have taken over the same cookie since, because SetRedundancyCookie
    // overwrites the registration. Only a registration that still points to this entry is removed.
    if (registered != m_byRedundancyCookie.end() && registered->second == &entry) {
        m_byRedundancyCookie.erase(registered);
    }
    m_byFoldedPrefix.erase(position->first.Get(), position->first.Length());
    m_byAddress.erase(AddressOf(entry));
}

// Both calls read the entry and its key through `position`, so they run before the node leaves the
// map. Afterwards the caller owns the entry and nothing in the table points to it.
CServerTable::node_type CServerTable::extract(iterator position) {
    Unindex(position);
    ForgetLoadRow(position->second);
    return m_entries.extract(position);
}

// The pass number is kept on purpose of order only: no record survives to be compared with it, and
// the next BeginLoad counts on from it.
void CServerTable::clear() noexcept {
    m_byFoldedPrefix.clear();
    m_byRedundancyCookie.clear();
    m_byAddress.clear();
    m_loadRows.clear();
    m_loadTexts.clear();
    m_liveLoadTexts = 0;
    m_namedInLoad = 0;
    m_entries.clear();
}

// Swapping maps leaves their nodes in place, so the pointers and positions in the indexes stay
// good as long as they travel with their map. The pass number has to go along too, since the
// records' pass numbers mean something only against it.
void CServerTable::swap(CServerTable& other) noexcept {
    m_entries.swap(other.m_entries);
    m_byFoldedPrefix.swap(other.m_byFoldedPrefix);
    m_byRedundancyCookie.swap(other.m_byRedundancyCookie);
    m_byAddress.swap(other.m_byAddress);
    m_loadRows.swap(other.m_loadRows);
    m_loadTexts.swap(other.m_loadTexts);
    std::swap(m_liveLoadTexts, other.m_liveLoadTexts);
    std::swap(m_loadPass, other.m_loadPass);
    std::swap(m_namedInLoad, other.m_namedInLoad);
}

namespace {

// Characters of left-behind texts that the load records may carry before they are compacted.
constexpr std::size_t kLoadTextsSlack = 4096;

std::size_t TextsLength(const unsigned (&lengths)[4]) {
    // The first operand makes the whole sum run in size_t, not in unsigned.
    return std::size_t{lengths[0]} + lengths[1] + lengths[2] + lengths[3];
}

}  // namespace

void CServerTable::BeginLoad(std::size_t rows) {
    // The reservations may throw, so they come before the pass number changes.
    m_byFoldedPrefix.reserve(rows);
    m_byAddress.reserve(rows);
    m_byRedundancyCookie.reserve(rows);
    m_loadRows.reserve(rows);
    if (++m_loadPass == 0) {
        // Once in 2^32 passes: no row may keep a pass number that comes round again.
        for (LoadRecord& record : m_loadRows) {
            record.pass = 0;
        }
        // Pass 0 is reserved for "not named in any load", so counting resumes at 1.
        m_loadPass = 1;
    }
    m_namedInLoad = 0;
}

// Compares exactly, including letter case. The four texts lie end to end without separators, so
// all lengths are checked first: "ab" with "c" and "a" with "bc" are both stored as "abc" and
// differ only in their lengths.
bool CServerTable::SameTexts(const LoadRecord& record, const LoadRow& texts) const noexcept {
    const std::wstring_view parts[4] = {texts.name, texts.pc1, texts.pc2, texts.preferred};
    for (int i = 0; i < 4; ++i) {
        if (parts[i].size() != record.lengths[i]) {
            return false;
        }
    }
    const wchar_t* stored = m_loadTexts.data() + record.textOffset;
    for (const std::wstring_view& part : parts) {
        if (std::wmemcmp(stored, part.data(), part.size()) != 0) {
            return false;
        }
        stored += part.size();
    }
    return true;
}

// The short path for a row that has not changed since it was last recorded. Null means the caller
// has to find or create the entry itself and record it with NameInLoad.
CServerEntryMx* CServerTable::NameSameRowAsLastLoad(std::size_t row, const LoadRow& texts) noexcept {
    if (row >= m_loadRows.size()) {
        return nullptr;
    }
    LoadRecord& record = m_loadRows[row];
    if (!record.entry || !SameTexts(record, texts)) {
        return nullptr;
    }
    // A row named twice in one pass is counted once.
    if (record.pass != m_loadPass) {
        record.pass = m_loadPass;
        ++m_namedInLoad;
    }
    // The entry is written only when its mark changes: an entry kept load after load is not read.
    if (record.mark != kReloadMarkKept) {
        record.mark = kReloadMarkKept;
        record.entry->m_nReloadMark = kReloadMarkKept;
    }
    return record.entry;
}

// Cuts the link between an entry and its row, in both directions, and takes it out of the counts.
// The characters stay in the buffer as dead text until CompactLoadTexts runs.
void CServerTable::ForgetLoadRow(CServerEntryMx& entry) noexcept {
    if (entry.m_nLoadRow == CServerEntryMx::kNoLoadRow) {
        return;
    }
    LoadRecord& record = m_loadRows[entry.m_nLoadRow];
    if (m_loadPass != 0 && record.pass == m_loadPass) {
        --m_namedInLoad;
    }
    m_liveLoadTexts -= TextsLength(record.lengths);
    record.entry = nullptr;
    record.pass = 0;
    entry.m_nLoadRow = CServerEntryMx::kNoLoadRow;
}

// Records that a row names an entry. An entry has at most one row: if two rows name the same one,
// the later takes it and the earlier record is left empty, so the entry still counts once.
void CServerTable::NameInLoad(std::size_t row, CServerEntryMx& entry, const LoadRow& texts) {
    const std::wstring_view parts[4] = {texts.name, texts.pc1, texts.pc2, texts.preferred};
    std::size_t length = 0;
    for (const std::wstring_view& part : parts) {
        length += part.size();
    }
    // Everything that may throw comes before the first change.
    if (row >= m_loadRows.size()) {
        m_loadRows.resize(row + 1);
    }
    if (m_loadTexts.capacity() - m_loadTexts.size() < length) {
        // Growing at least twofold avoids a reallocation for every row. With capacity 100, size 90
        // and 20 characters to add, this reserves 200, not 110.
        m_loadTexts.reserve(std::max(2 * m_loadTexts.capacity(), m_loadTexts.size() + length));
    }

    LoadRecord& record = m_loadRows[row];
    if (record.entry) {
        ForgetLoadRow(*record.entry);
    }
    // If the row already belonged to this entry, the call above has unlinked it and this one
    // returns at once, so nothing is subtracted twice.
    ForgetLoadRow(entry);
    record.entry = &entry;
    record.textOffset = m_loadTexts.size();
    for (int i = 0; i < 4; ++i) {
        record.lengths[i] = static_cast<unsigned>(parts[i].size());
        m_loadTexts.insert(m_loadTexts.end(), parts[i].begin(), parts[i].end());
    }
    m_liveLoadTexts += length;
    record.pass = m_loadPass;
    // Copies the mark as it is now, so the entry's mark should be set before this call.
    record.mark = entry.m_nReloadMark;
    ++m_namedInLoad;
    entry.m_nLoadRow = row;
}

void CServerTable::EndLoad(std::size_t rows) noexcept {
    // Entries of surplus rows are unlinked before the records go, or their row numbers would point
    // past the end. The entries themselves stay in the table.
    for (std::size_t row = rows; row < m_loadRows.size(); ++row) {
        if (m_loadRows[row].entry) {
            ForgetLoadRow(*m_loadRows[row].entry);
        }
    }
    if (rows < m_loadRows.size()) {
        m_loadRows.resize(rows);
    }
    // Rows that changed left their old texts behind: when they are most of the buffer, it is
    // written again with the live ones only. Without memory for that, the old buffer stays.
    if (m_loadTexts.size() > 2 * m_liveLoadTexts + kLoadTextsSlack) {
        try {
            CompactLoadTexts();
        } catch (const std::bad_alloc&) {
        }
    }
}

void CServerTable::MarkUnnamedStale() noexcept {
    for (auto& [prefix, entry] : m_entries) {
        if (!NamedInLoad(entry)) {
            entry.m_nReloadMark = kReloadMarkStale;
            if (entry.m_nLoadRow != CServerEntryMx::kNoLoadRow) {
                // Keeps the record's copy in step, so that if the same row returns in a later
                // load, NameSameRowAsLastLoad sees the difference and marks the entry as kept
                // again.
                m_loadRows[entry.m_nLoadRow].mark = kReloadMarkStale;
            }
        }
    }
}

void CServerTable::CompactLoadTexts() {
    std::vector<wchar_t> compact;
    // The only allocation, made before any record changes. The live count equals the sum of the
    // lengths copied below, so the inserts fit and a failure here leaves all offsets valid.
    compact.reserve(m_liveLoadTexts);
    for (LoadRecord& record : m_loadRows) {
        if (!record.entry) {
            record = LoadRecord();
            continue;
        }
        // Must be read before the offset is replaced, since it points into the old buffer.
        const wchar_t* texts = m_loadTexts.data() + record.textOffset;
        record.textOffset = compact.size();
        compact.insert(compact.end(), texts, texts + TextsLength(record.lengths));
    }
    m_loadTexts.swap(compact);
}

bool CServerTable::NamedInLoad(const CServerEntryMx& entry) const noexcept {
    // Before the first load the current pass is 0, which would match records that no load has
    // named.
    return m_loadPass != 0 && entry.m_nLoadRow != CServerEntryMx::kNoLoadRow &&
           m_loadRows[entry.m_nLoadRow].pass == m_loadPass;
}

// Moves an entry to a new cookie; 0 only removes the old one. Going from 5 to 8 registers 8 first
// and then drops 5, provided 5 still belongs to this entry.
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

// The address is only compared as a number and never dereferenced, so a caller may ask about one
// whose entry is already gone and gets null, unless a newer entry now lives there.
CServerEntryMx* CServerTable::FindByAddress(std::uintptr_t address) const {
    auto found = m_byAddress.find(address);
    return found == m_byAddress.end() ? nullptr : found->second;
}

}  // namespace ttmx
