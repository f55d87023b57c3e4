// Loading and reloading of the server table from the multi-client configuration.
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/critical_section.h"
#include "comkit/object.h"
#include "comkit/variant.h"
#include "core/lto_mx_base.h"
#include "core/server_prefix.h"
#include "frame/trace.h"
#include "notify/event_sinks.h"
#include "services/multiclient.h"
#include "services/oltrix50.h"

namespace ttmx {
namespace {

using ServerNode = CLtoMxBase::ServerTable::node_type;

// Columns of the server data table.
constexpr LONG kColumnPC1 = 0;
constexpr LONG kColumnServerName = 1;
constexpr LONG kColumnPC2 = 3;
constexpr LONG kColumnsNeeded = 4;

// Buffer for the short computer name, terminator included.
constexpr DWORD kComputerNameChars = 16;

// Keeps an array's storage accessible from a successful Access() until it is destroyed.
class ArrayDataAccess {
  public:
    ArrayDataAccess() = default;
    ~ArrayDataAccess() {
        if (m_data) {
            SafeArrayUnaccessData(m_array);
        }
    }
    ArrayDataAccess(const ArrayDataAccess&) = delete;
    ArrayDataAccess& operator=(const ArrayDataAccess&) = delete;

    // Once per object.
    HRESULT Access(SAFEARRAY* array) {
        void* data = nullptr;
        HRESULT hr = SafeArrayAccessData(array, &data);
        if (SUCCEEDED(hr) && !data) {
            SafeArrayUnaccessData(array);
            hr = E_UNEXPECTED;
        }
        if (SUCCEEDED(hr)) {
            m_array = array;
            m_data = static_cast<const VARIANT*>(data);
        }
        return hr;
    }
    const VARIANT* Data() const { return m_data; }

  private:
    SAFEARRAY* m_array = nullptr;
    const VARIANT* m_data = nullptr;
};

// Shape of the server data table: dimension 1 the columns, dimension 2 the rows.
struct TableShape {
    int64_t columns = 0;
    int64_t rows = 0;
};

// The count of a dimension that starts at 0. The table comes from another process: a lower bound
// other than 0 (which would shift every row) is refused, the count is computed without overflow,
// and an upper bound that wrapped below -1 (more than 2^31 elements) is refused.
bool CountOfDimension(SAFEARRAY* array, UINT dimension, int64_t* count) {
    LONG lower = 0;
    LONG upper = 0;
    if (FAILED(SafeArrayGetUBound(array, dimension, &upper)) ||
        FAILED(SafeArrayGetLBound(array, dimension, &lower))) {
        return false;
    }
    if (lower != 0) {
        return false;
    }
    *count = int64_t{upper} + 1;  // an upper bound of -1 means no element
    return *count >= 0;
}

// A two-dimensional array whose elements really are variants, and whose cells all fit in memory,
// so that every cell index of the table stays within the array.
bool ReadTableShape(const VARIANT& table, TableShape* shape) {
    if (table.vt != (VT_ARRAY | VT_VARIANT) || !table.parray || SafeArrayGetDim(table.parray) != 2) {
        return false;
    }
    VARTYPE elementType = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(table.parray, &elementType)) || elementType != VT_VARIANT ||
        SafeArrayGetElemsize(table.parray) != sizeof(VARIANT)) {
        return false;
    }
    if (!CountOfDimension(table.parray, 1, &shape->columns) ||
        !CountOfDimension(table.parray, 2, &shape->rows)) {
        return false;
    }
    // Each count is at most 2^31, so their product cannot overflow.
    const uint64_t cells = static_cast<uint64_t>(shape->columns) * static_cast<uint64_t>(shape->rows);
    return cells <= std::numeric_limits<size_t>::max() / sizeof(VARIANT);
}

// The text of a cell: only a string cell has one.
BSTR CellText(const VARIANT& cell, BSTR empty) {
    return cell.vt == VT_BSTR && SysStringLen(cell.bstrVal) != 0 ? cell.bstrVal : empty;
}

// A cell's text as counted text (the cells are never null: CellText gives the empty string).
std::wstring_view CountedText(BSTR text) {
    return std::wstring_view(text, SysStringLen(text));
}

// The default server prefix named by the last part of dotted text, or empty.
comkit::CComBSTR DefaultServerFromDottedName(BSTR dotted) {
    comkit::CComBSTR result;
    const unsigned length = SysStringLen(dotted);
    unsigned lastDot = length;
    for (unsigned i = 0; i < length; ++i) {
        if (dotted[i] == L'.') {
            lastDot = i;
        }
    }
    if (lastDot == length || lastDot + 1 == length) {
        return result;
    }
    const unsigned nameLength = length - lastDot - 1;
    if (nameLength == 1 || dotted[length - 1] != L':') {
        result.Attach(MakeServerPrefix(dotted + lastDot + 1, nameLength));
    } else {
        result = comkit::CComBSTR(nameLength, dotted + lastDot + 1);
    }
    return result;
}

}  // namespace

// What one load of the server list carries from step to step (see ReadHosts). The table's cells
// stay accessible while it lives; its references are released with it, holding no lock.
struct ServerListLoad {
    // The settings the load reads (ReadLoadSettings).
    comkit::CComBSTR projectPath;
    BOOL bIsClient = FALSE;
    // The server data table (ReadServerData); dimension 1 the columns, dimension 2 the rows.
    comkit::CComVariant table;
    TableShape shape;
    ArrayDataAccess cells;
    // The core's redundancy sink (EnsureRedundancySink) and the distributed configuration's
    // interfaces, either may be missing (BindDistributedConfiguration).
    comkit::CComPtr<CRedStateSink> redStateSink;
    comkit::CComPtr<IDistConfPreferredServer2> preferredServers;
    comkit::CComPtr<IDistConfAdmin> distConfAdmin;
    // The texts every row's calls share (LoadRows).
    comkit::CComBSTR computerName;
    comkit::CComBSTR empty;
    comkit::CComBSTR application;
    // The rows read, and the result of a load that ended at a failed registration.
    int64_t rowsRead = 0;
    HRESULT hrRows = S_OK;
};

// One row of the server data table as the load reads it: its index and its texts, none null
// (the table's own strings, the preferred host, or the load's empty string).
struct ServerListRow {
    size_t index;
    BSTR serverName;
    BSTR pc1;
    BSTR pc2;
    BSTR preferred;
};

// The load, step by step; each step that needs the table lock takes it for itself, and every call
// into a service is made without it. A step that answers a result ends the load with it.
HRESULT CLtoMxBase::ReadHosts() try {
    ServerListLoad load;
    ReadLoadSettings(load);
    if (std::optional<HRESULT> end = ReadServerData(load)) {
        return *end;
    }
    if (std::optional<HRESULT> end = EnsureRedundancySink(load)) {
        return *end;
    }
    BindDistributedConfiguration(load);
    if (std::optional<HRESULT> end = LoadRows(load)) {
        return *end;
    }
    DropStaleEntries(load);
    const HRESULT hrDefault = StoreDefaultServer(load);
    return FAILED(hrDefault) ? hrDefault : load.hrRows;
} catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
}

void CLtoMxBase::ReadLoadSettings(ServerListLoad& load) {
    ServersLock lock(m_csServers);  // a caller's GetProject may be replacing them
    load.projectPath = m_bstrProjectPath;
    load.bIsClient = m_bIsClient;
}

std::optional<HRESULT> CLtoMxBase::ReadServerData(ServerListLoad& load) {
    comkit::CComPtr<IQvMCInfo> multiClientInfo;
    HRESULT hr =
        CoCreateInstance(CLSID_MCInfo, nullptr, CLSCTX_ALL, IID_IQvMCInfo, multiClientInfo.put_void());
    hr = comkit::InterfaceResult(hr, multiClientInfo.Get(), E_NOINTERFACE);
    if (FAILED(hr)) {
        TraceMessage(L"%s - CLtoMxBase::ReadHosts() ERROR: can't get IQvMCInfo interface, hr=0x%08x\n",
                     m_wszName, hr);
        return hr;
    }
    hr = multiClientInfo->GetAllServerEx(load.projectPath, 0,
                                         load.bIsClient ? kServerListModeClient : kServerListModeServer,
                                         load.table.put());
    if (FAILED(hr)) {
        TraceMessage(L"%s - CLtoMxBase::ReadHosts() ERROR: IQvMCInfo->GetAllServerEx failed, hr=0x%08x\n",
                     m_wszName, hr);
        return hr;
    }
    // A table that cannot be read ends the load with the service's own success code.
    const wchar_t* const kInvalidFormat =
        L"%s - CLtoMxBase::ReadHosts() ERROR: Invalid format of the variant with server data (from IQvMCInfo->GetAllServerEx), hr= 0x%08x\n";
    if (!ReadTableShape(load.table.Get(), &load.shape)) {
        TraceMessage(kInvalidFormat, m_wszName, hr);
        return hr;
    }
    if (load.shape.rows <= 0) {
        return S_OK;  // an empty list leaves the table as it is
    }
    if (load.shape.columns < kColumnsNeeded) {
        TraceMessage(kInvalidFormat, m_wszName, hr);
        return hr;
    }
    hr = load.cells.Access(load.table.Get().parray);
    if (FAILED(hr)) {
        TraceMessage(kInvalidFormat, m_wszName, hr);
        return hr;
    }
    return std::nullopt;
}

// The one redundancy sink of the core, created by the first load that has rows; the table lock
// guards it because shutdown and ResetSettings take it away.
std::optional<HRESULT> CLtoMxBase::EnsureRedundancySink(ServerListLoad& load) {
    ServersLock lock(m_csServers);
    if (!m_pRedStateSink) {
        comkit::CComObject<CRedStateSink>* sink = nullptr;
        HRESULT hr = comkit::CComObject<CRedStateSink>::CreateInstance(&sink);
        hr = comkit::InterfaceResult(hr, sink, E_OUTOFMEMORY);
        if (FAILED(hr)) {
            TraceMessage(
                L"%s - CLtoMxBase::ReadHosts() ERROR: CComObject<CRedStateSink>::CreateInstance() failed, hr= 0x%08x\n",
                m_wszName, hr);
            return hr;
        }
        m_pRedStateSink = sink;
        m_pRedStateSink->m_pLtoMx.Set(this);  // a new sink: no call through it to wait for
    }
    load.redStateSink = m_pRedStateSink;
    return std::nullopt;
}

// The preferred hosts, and the default server when the core has a key for it; the load goes on
// without either.
void CLtoMxBase::BindDistributedConfiguration(ServerListLoad& load) {
    comkit::CComPtr<IUnknown> distConf;
    if (FAILED(QvBindToDistConfObject(load.projectPath, IID_IUnknown, distConf.put_void())) || !distConf) {
        return;
    }
    HRESULT hrPreferred = distConf->QueryInterface(IID_IDistConfPreferredServer2, load.preferredServers.put_void());
    if (FAILED(hrPreferred) || !load.preferredServers) {
        TraceMessage(
            L"%s - CLtoMxBase::ReadHosts() WARNING: can't get IDistConfPreferredServer2 from moniker, hr=0x%08x. Ignoring the preferred server...\n",
            m_wszName, hrPreferred);
        load.preferredServers.Release();
    }
    if (m_bstrDefaultServerKey->Length() != 0) {
        HRESULT hrAdmin = distConf->QueryInterface(IID_IDistConfAdmin, load.distConfAdmin.put_void());
        if (FAILED(hrAdmin) || !load.distConfAdmin) {
            TraceMessage(
                L"%s - CLtoMxBase::ReadHosts() WARNING: can't get IDistConfAdmin from moniker, hr=0x%08x. Not able to find out default servers...\n",
                m_wszName, hrAdmin);
            load.distConfAdmin.Release();
        }
    }
}

// Every row in order. A row without host or server name ends the load (E_FAIL), leaving what the
// earlier rows did and marking every entry no row named stale; a failed registration ends the
// rows (load.hrRows) and the load goes on with the stale entries and the default server.
std::optional<HRESULT> CLtoMxBase::LoadRows(ServerListLoad& load) {
    wchar_t computerNameText[kComputerNameChars] = {};
    DWORD computerNameChars = kComputerNameChars;
    if (!GetComputerNameW(computerNameText, &computerNameChars)) {
        computerNameText[0] = L'\0';
    }
    computerNameText[kComputerNameChars - 1] = L'\0';
    load.computerName = computerNameText;
    load.application = kRedundancyApplication;
    if (FAILED(load.empty.MakeEmpty()) || !load.computerName || !load.application) {
        return E_OUTOFMEMORY;
    }
    {
        ServersLock lock(m_csServers);
        m_mapServers.BeginLoad(static_cast<size_t>(load.shape.rows));
    }
    std::wstring prefixText;  // one buffer for the prefixes of all rows
    for (; load.rowsRead < load.shape.rows; ++load.rowsRead) {
        const VARIANT* rowCells = load.cells.Data() + static_cast<size_t>(load.rowsRead) *
                                                          static_cast<size_t>(load.shape.columns);
        BSTR pc1 = CellText(rowCells[kColumnPC1], load.empty);
        BSTR serverName = CellText(rowCells[kColumnServerName], load.empty);
        BSTR pc2 = CellText(rowCells[kColumnPC2], load.empty);
        if (SysStringLen(pc1) == 0 || SysStringLen(serverName) == 0) {
            TraceMessage(L"%s - CLtoMxBase::ReadHosts() ERROR: can't establish the PC-names\n", m_wszName);
            ServersLock lock(m_csServers);
            m_mapServers.MarkUnnamedStale();
            return E_FAIL;
        }
        prefixText.assign(serverName, SysStringLen(serverName)).append(kPrefixSeparator);
        const comkit::CComBSTR preferredPC = PreferredHostOf(load, pc1, pc2);
        const ServerListRow row{static_cast<size_t>(load.rowsRead), serverName, pc1, pc2,
                                preferredPC.Length() != 0 ? static_cast<BSTR>(preferredPC) : static_cast<BSTR>(load.empty)};
        comkit::CComBSTR prefix;
        HRESULT hr = NameRowInTable(row, prefixText, &prefix);
        if (hr == E_OUTOFMEMORY) {
            return hr;
        }
        if (hr == S_FALSE) {
            continue;  // the row's entry is kept as it is
        }
        hr = RegisterRow(load, prefix, pc1, pc2);
        if (FAILED(hr)) {
            load.hrRows = hr;
            break;
        }
    }
    load.preferredServers.Release();
    return std::nullopt;
}

// The row's preferred host from the distributed configuration, for a pair only; empty for none.
comkit::CComBSTR CLtoMxBase::PreferredHostOf(ServerListLoad& load, BSTR pc1, BSTR pc2) {
    comkit::CComBSTR preferredPC;
    if (SysStringLen(pc2) != 0 && load.preferredServers) {
        HRESULT hrPreferred = load.preferredServers->GetPreferredServer2(load.computerName, pc1, pc2, preferredPC.put());
        if (FAILED(hrPreferred)) {
            TraceMessage(
                L"%s - CLtoMxBase::ReadHosts() WARNING: PrefServer2->GetPreferredServer2 failed (or preferred server not defined), hr=0x%08x. Ignoring the preferred server...\n",
                m_wszName, hrPreferred);
            preferredPC.Empty();
        }
    }
    return preferredPC;
}

// The comparison with the last load, in one hold of the table lock. A row equal to the same row
// of the last load keeps the entry that row named, found without the indexes; a row of a known
// prefix whose hosts are unchanged keeps its entry too (both S_FALSE: registration, proxy and
// active host stay). Any other row makes a new entry under *pbstrPrefix (S_OK), replacing the
// entry of the prefix, which is destroyed after the lock.
HRESULT CLtoMxBase::NameRowInTable(const ServerListRow& row, std::wstring_view prefixText,
                                   comkit::CComBSTR* pbstrPrefix) {
    BSTR preferred = row.preferred;
    const CServerTable::LoadRow texts{CountedText(row.serverName), CountedText(row.pc1), CountedText(row.pc2),
                                      CountedText(preferred)};
    ServerNode replaced;  // destroyed after the lock
    ServersLock lock(m_csServers);
    if (CServerEntryMx* same = m_mapServers.NameSameRowAsLastLoad(row.index, texts)) {
        same->m_nReloadMark = kReloadMarkKept;
        return S_FALSE;
    }
    CServerTable::iterator insertHint;
    auto it = m_mapServers.find(prefixText, &insertHint);
    if (it != m_mapServers.end()) {
        it->second.m_nReloadMark = kReloadMarkKept;
        if (it->second.IsSameHostConfig(row.pc1, row.pc2, preferred)) {
            m_mapServers.NameInLoad(row.index, it->second, texts);
            return S_FALSE;
        }
    }
    pbstrPrefix->Attach(MakeServerPrefix(row.serverName, SysStringLen(row.serverName)));
    if (!*pbstrPrefix) {
        return E_OUTOFMEMORY;
    }
    if (it != m_mapServers.end()) {
        replaced = m_mapServers.extract(it);
    }
    // A new prefix goes where the look-up found its place, without a second search.
    CServerEntryMx& entry = replaced ? InsertServer(*pbstrPrefix, row.pc1, row.pc2, preferred)
                                     : InsertServer(insertHint, *pbstrPrefix, row.pc1, row.pc2, preferred);
    entry.m_nReloadMark = kReloadMarkNew;
    m_mapServers.NameInLoad(row.index, entry, texts);
    return S_OK;
}

// The new entry's registration at the redundancy service, made without the lock and stored under
// it. An entry whose registration failed leaves the table again (destroyed after the lock), and
// the failure ends the rows.
HRESULT CLtoMxBase::RegisterRow(ServerListLoad& load, BSTR bstrPrefix, BSTR pc1, BSTR pc2) {
    DWORD cookie = 0;
    const HRESULT hr = *m_spRedundancyState
                           ? m_spRedundancyState.Get()->QueryMaster2(
                                 pc1, pc2, load.application,
                                 static_cast<IRedundancyNotify*>(load.redStateSink.Get()), &cookie)
                           : E_POINTER;
    {
        ServerNode failed;  // destroyed after the lock
        ServersLock lock(m_csServers);
        auto it = m_mapServers.find(bstrPrefix);
        if (SUCCEEDED(hr)) {
            if (it != m_mapServers.end()) {
                m_mapServers.SetRedundancyCookie(it->second, cookie);
            }
        } else if (it != m_mapServers.end()) {
            failed = m_mapServers.extract(it);
        }
    }
    if (FAILED(hr)) {
        TraceMessage(
            L"%s - CLtoMxBase::ReadHosts() ERROR: IQvRedundancyState2->QueryMaster2(PC1='%s', PC2='%s') failed, hr=0x%08x. Exiting the function...\n",
            m_wszName, pc1, pc2, hr);
    }
    return hr;
}

// Entries that no row of this load named leave the table, and are destroyed once the lock is
// gone: their destruction ends the pair's registration and releases the proxy.
void CLtoMxBase::DropStaleEntries(ServerListLoad& load) {
    std::vector<ServerNode> stale;
    ServersLock lock(m_csServers);
    m_mapServers.EndLoad(static_cast<size_t>(load.rowsRead));
    for (auto it = m_mapServers.begin(); !m_mapServers.AllNamedInLoad() && it != m_mapServers.end();) {
        if (!m_mapServers.NamedInLoad(it->second)) {
            stale.push_back(m_mapServers.extract(it++));
        } else {
            ++it;
        }
    }
    lock.Unlock();
}

// The default server named by the distributed configuration (empty without one), stored where
// server selection reads it.
HRESULT CLtoMxBase::StoreDefaultServer(ServerListLoad& load) {
    comkit::CComBSTR defaultServer;
    if (load.distConfAdmin) {
        comkit::CComBSTR dotted;
        comkit::CComBSTR unused1;
        comkit::CComBSTR unused2;
        if (SUCCEEDED(load.distConfAdmin->GetDefaultServer(*m_bstrDefaultServerKey, dotted.put(), unused1.put(),
                                                           unused2.put())) &&
            dotted.Length() != 0) {
            defaultServer = DefaultServerFromDottedName(dotted);
        }
    }
    if (defaultServer.Length() == 0 && FAILED(defaultServer.MakeEmpty())) {
        return E_OUTOFMEMORY;
    }
    ServersLock lock(m_csServers);  // selection reads the default server under this lock
    std::swap(m_bstrDefaultServer, defaultServer);
    return S_OK;  // the old default server is released after the lock
}

}  // namespace ttmx
