/*
 * Answers a system under test with server tables and preferred or default servers that the test
 * has chosen, or with the simulated plant's own servers. Setters change the settings under each
 * object's lock; a call logs its arguments, checks for a forced failure and the output pointer,
 * then takes what it needs under that lock and builds the output after it. A forced success code
 * does not skip the work, it only replaces S_OK at the end. Strings and tables handed out are
 * fresh copies that belong to the caller.
 */
#include "standins/fake_multiclient.h"
#include "core/lock_kinds.h"

#include "comkit/variant.h"
#include "standins/names.h"
#include "standins/text.h"

namespace ttmx::standins {

using Arg = LoggedArgument;

// --- FakeMCInfo -------------------------------------------------------------------------------

HRESULT FakeMCInfo::Create(std::shared_ptr<SimulatedPlant> plant, ObjectPtr<FakeMCInfo>* out) {
    // The plant is required even if a test sets its own table, because GetAllServerEx falls back
    // to it.
    if (!out || !plant) {
        return E_POINTER;
    }
    HRESULT hr = CreateObject(out);
    if (SUCCEEDED(hr)) {
        (*out)->m_plant = std::move(plant);
    }
    return hr;
}

// The swap leaves the old answer in the parameter, which outlives the lock. A call already under
// way holds its own pointer and finishes with the old cells.
void FakeMCInfo::SetAnswer(std::shared_ptr<const Answer> answer) {
    comkit::MutexLock lock(m_mutex);
    m_answer.swap(answer);
    // The old answer is released after the lock is given up.
}

// Starts from a new Answer, so a raw table set earlier stops taking precedence.
void FakeMCInfo::SetRows(std::vector<std::vector<comkit::CComVariant>> rows, ULONG columns) {
    auto answer = std::make_shared<Answer>();
    answer->rows = std::move(rows);
    answer->columns = columns;
    SetAnswer(std::move(answer));
}

void FakeMCInfo::SetTextRows(const std::vector<std::vector<std::wstring>>& rows, ULONG columns) {
    std::vector<std::vector<comkit::CComVariant>> cells;
    for (const auto& row : rows) {
        std::vector<comkit::CComVariant> cellRow;
        for (const std::wstring& text : row) {
            cellRow.push_back(comkit::CComVariant(text));
        }
        cells.push_back(std::move(cellRow));
    }
    SetRows(std::move(cells), columns);
}

// The table is copied, so the caller keeps ownership of its VARIANT and may clear it afterwards.
void FakeMCInfo::SetRawTable(const VARIANT& table) {
    auto answer = std::make_shared<Answer>();
    comkit::CComVariant copy;
    comkit::CopyVariant(copy.put(), table);
    answer->raw = std::move(copy);
    SetAnswer(std::move(answer));
}

// A new Answer has neither rows nor a raw value, which is what selects the plant's servers.
void FakeMCInfo::UsePlantServers() {
    SetAnswer(std::make_shared<Answer>());
}

STDMETHODIMP FakeMCInfo::GetAllServerEx(BSTR bstrProjectPath, LONG lReserved, LONG lMode,
                                        VARIANT* pvarServers) {
    AssertCallOutOfCore(kAllowedNone, "the multi-client information's GetAllServerEx");
    m_log.Record(L"GetAllServerEx", {Arg::String(bstrProjectPath), Arg::Value(lReserved), Arg::Value(lMode),
                                     Arg::Address(pvarServers)});
    HRESULT forced = S_OK;
    const bool isForced = m_forced.Get(MCInfoMethod::GetAllServerEx, &forced);
    if (isForced && FAILED(forced)) {
        return forced;
    }
    if (!pvarServers) {
        return E_POINTER;
    }
    std::shared_ptr<const Answer> answer;
    {
        comkit::MutexLock lock(m_mutex);
        answer = m_answer;
    }
    HRESULT hr = S_OK;
    // From here on the caller's old contents are gone, even if building the table fails. A forced
    // failure or a null pointer returns before this point.
    VariantClear(pvarServers);
    // Presence decides, not content: SetRows with an empty list still counts as set and gives a
    // table with no rows, not the plant's servers.
    if (answer->raw) {
        hr = comkit::CopyVariant(pvarServers, answer->raw->Get());
    } else if (answer->rows) {
        hr = comkit::MakeVariantTable(*answer->rows, answer->columns, pvarServers);
    } else {
        std::vector<std::vector<comkit::CComVariant>> rows;
        // A server "S1" on "PCA" with partner "PCB" becomes the row ("PCA", "S1", "", "PCB").
        for (const ServerRecord& server : m_plant->Servers()) {
            rows.push_back({comkit::CComVariant(server.pc1), comkit::CComVariant(server.name),
                            comkit::CComVariant(L""), comkit::CComVariant(server.pc2)});
        }
        hr = comkit::MakeVariantTable(rows, kServerTableColumns, pvarServers);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Reached only when the table was built, so a forced S_FALSE comes with a complete table.
    return isForced ? forced : S_OK;
}

// --- FakeDistConf -----------------------------------------------------------------------------

void FakeDistConf::SetPreferred(std::wstring_view pc1, std::wstring_view pc2, std::wstring_view preferred,
                                std::wstring_view computer) {
    comkit::MutexLock lock(m_mutex);
    // The order of the pair matters: a host set for ("PCA", "PCB") is not found for ("PCB",
    // "PCA"). Setting the same key again replaces the value, which keeps its given case.
    m_preferred.insert_or_assign(PairKey{UpperCaseName(computer), UpperCaseName(pc1), UpperCaseName(pc2)},
                                 std::wstring(preferred));
}

// Removes the entries for single computers as well as those for every computer.
void FakeDistConf::ClearPreferred() {
    comkit::MutexLock lock(m_mutex);
    m_preferred.clear();
}

void FakeDistConf::SetDefaultServer(std::wstring text) {
    comkit::MutexLock lock(m_mutex);
    m_defaultServer = std::move(text);
}

// Looks up a forced result only for the two interfaces named here; other requests get S_FALSE and
// go to the map. A forced success code is ignored, since no interface pointer would come with it.
HRESULT FakeDistConf::QueryBeforeMap(REFIID riid, void** ppv) {
    HRESULT forced = S_OK;
    const bool isForced =
        (IsEqualIID(riid, IID_IDistConfPreferredServer2) &&
         m_forced.Get(DistConfMethod::QueryPreferredServerInterface, &forced)) ||
        (IsEqualIID(riid, IID_IDistConfAdmin) && m_forced.Get(DistConfMethod::QueryAdminInterface, &forced));
    if (isForced && FAILED(forced)) {
        if (ppv) {
            *ppv = nullptr;
        }
        return forced;
    }
    return S_FALSE;
}

STDMETHODIMP FakeDistConf::GetPreferredServer2(BSTR bstrComputer, BSTR bstrPC1, BSTR bstrPC2,
                                               BSTR* pbstrPreferredPC) {
    AssertCallOutOfCore(kAllowedNone, "the distributed configuration's GetPreferredServer2");
    m_log.Record(L"GetPreferredServer2", {Arg::String(bstrComputer), Arg::String(bstrPC1),
                                          Arg::String(bstrPC2), Arg::Address(pbstrPreferredPC)});
    HRESULT forced = S_OK;
    const bool isForced = m_forced.Get(DistConfMethod::GetPreferredServer2, &forced);
    if (isForced && FAILED(forced)) {
        return forced;
    }
    if (!pbstrPreferredPC) {
        return E_POINTER;
    }
    // Stays empty when no entry matches, which keeps a missing entry apart from one whose
    // preferred host is an empty text.
    std::optional<std::wstring> preferred;
    {
        comkit::MutexLock lock(m_mutex);
        const std::wstring pc1 = UpperCaseName(StringOf(bstrPC1));
        const std::wstring pc2 = UpperCaseName(StringOf(bstrPC2));
        // The exact computer is tried first. With "PCA" set for every computer and "PCB" for
        // "OP1", a request from "op1" gets "PCB" and one from "OP2" gets "PCA".
        for (const PairKey& key :
             {PairKey{UpperCaseName(StringOf(bstrComputer)), pc1, pc2}, PairKey{L"", pc1, pc2}}) {
            auto it = m_preferred.find(key);
            if (it != m_preferred.end()) {
                preferred = it->second;
                break;
            }
        }
    }
    if (!preferred) {
        return E_FAIL;
    }
    *pbstrPreferredPC = AllocText(*preferred);
    if (!*pbstrPreferredPC) {
        return E_OUTOFMEMORY;
    }
    return isForced ? forced : S_OK;
}

// The key is only logged; the same text is returned whatever key is asked for.
STDMETHODIMP FakeDistConf::GetDefaultServer(BSTR bstrKey, BSTR* pbstrServer, BSTR* pbstrReserved1,
                                            BSTR* pbstrReserved2) {
    AssertCallOutOfCore(kAllowedNone, "the distributed configuration's GetDefaultServer");
    m_log.Record(L"GetDefaultServer", {Arg::String(bstrKey), Arg::Address(pbstrServer),
                                       Arg::Address(pbstrReserved1), Arg::Address(pbstrReserved2)});
    HRESULT forced = S_OK;
    const bool isForced = m_forced.Get(DistConfMethod::GetDefaultServer, &forced);
    if (isForced && FAILED(forced)) {
        return forced;
    }
    if (!pbstrServer) {
        return E_POINTER;
    }
    std::wstring text;
    {
        comkit::MutexLock lock(m_mutex);
        text = m_defaultServer;
    }
    // All strings are allocated before any output is written, so running out of memory leaves the
    // caller's pointers as they were.
    BSTR server = AllocText(text);
    BSTR reserved1 = pbstrReserved1 ? SysAllocString(L"") : nullptr;
    BSTR reserved2 = pbstrReserved2 ? SysAllocString(L"") : nullptr;
    // A null reserved string is a failure only if the caller asked for that output. SysFreeString
    // accepts null, so the cleanup need not know which allocation failed.
    if (!server || (pbstrReserved1 && !reserved1) || (pbstrReserved2 && !reserved2)) {
        SysFreeString(server);
        SysFreeString(reserved1);
        SysFreeString(reserved2);
        return E_OUTOFMEMORY;
    }
    *pbstrServer = server;
    if (pbstrReserved1) {
        *pbstrReserved1 = reserved1;
    }
    if (pbstrReserved2) {
        *pbstrReserved2 = reserved2;
    }
    return isForced ? forced : S_OK;
}

}  // namespace ttmx::standins
