// Loading and reloading of the server table from the multi-client configuration.
#include <cstdint>
#include <limits>
#include <new>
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

// Keeps the array's storage accessible while it lives.
class ArrayDataAccess {
  public:
    explicit ArrayDataAccess(SAFEARRAY* array) : m_array(array) {}
    ~ArrayDataAccess() {
        if (m_data) {
            SafeArrayUnaccessData(m_array);
        }
    }
    ArrayDataAccess(const ArrayDataAccess&) = delete;
    ArrayDataAccess& operator=(const ArrayDataAccess&) = delete;

    HRESULT Access() {
        void* data = nullptr;
        HRESULT hr = SafeArrayAccessData(m_array, &data);
        if (SUCCEEDED(hr) && !data) {
            SafeArrayUnaccessData(m_array);
            hr = E_UNEXPECTED;
        }
        if (SUCCEEDED(hr)) {
            m_data = static_cast<const VARIANT*>(data);
        }
        return hr;
    }
    const VARIANT* Data() const { return m_data; }

  private:
    SAFEARRAY* m_array;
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

HRESULT CLtoMxBase::ReadHosts() try {
    comkit::CComBSTR projectPath;
    BOOL bIsClient;
    {
        ServersLock lock(m_csServers);  // a caller's GetProject may be replacing them
        projectPath = m_bstrProjectPath;
        bIsClient = m_bIsClient;
    }

    comkit::CComPtr<IQvMCInfo> multiClientInfo;
    HRESULT hr =
        CoCreateInstance(CLSID_MCInfo, nullptr, CLSCTX_ALL, IID_IQvMCInfo, multiClientInfo.put_void());
    if (SUCCEEDED(hr) && !multiClientInfo) {
        hr = E_NOINTERFACE;
    }
    if (FAILED(hr)) {
        TraceMessage(L"%s - CLtoMxBase::ReadHosts() ERROR: can't get IQvMCInfo interface, hr=0x%08x\n",
                     m_wszName, hr);
        return hr;
    }
    comkit::CComVariant table;
    hr = multiClientInfo->GetAllServerEx(
        projectPath, 0, bIsClient ? kServerListModeClient : kServerListModeServer, table.put());
    if (FAILED(hr)) {
        TraceMessage(L"%s - CLtoMxBase::ReadHosts() ERROR: IQvMCInfo->GetAllServerEx failed, hr=0x%08x\n",
                     m_wszName, hr);
        return hr;
    }
    const wchar_t* const kInvalidFormat =
        L"%s - CLtoMxBase::ReadHosts() ERROR: Invalid format of the variant with server data (from IQvMCInfo->GetAllServerEx), hr= 0x%08x\n";
    TableShape shape;
    if (!ReadTableShape(table.Get(), &shape)) {
        TraceMessage(kInvalidFormat, m_wszName, hr);
        return hr;
    }
    if (shape.rows <= 0) {
        return S_OK;  // an empty list leaves the table as it is
    }
    if (shape.columns < kColumnsNeeded) {
        TraceMessage(kInvalidFormat, m_wszName, hr);
        return hr;
    }

    ArrayDataAccess cells(table.Get().parray);
    hr = cells.Access();
    if (FAILED(hr)) {
        TraceMessage(kInvalidFormat, m_wszName, hr);
        return hr;
    }

    // The one redundancy sink of the core, created by the first load that has rows; the table lock
    // guards it because shutdown and ResetSettings take it away.
    comkit::CComPtr<CRedStateSink> redStateSink;
    {
        ServersLock lock(m_csServers);
        if (!m_pRedStateSink) {
            comkit::CComObject<CRedStateSink>* sink = nullptr;
            hr = comkit::CComObject<CRedStateSink>::CreateInstance(&sink);
            if (FAILED(hr) || !sink) {
                hr = FAILED(hr) ? hr : E_OUTOFMEMORY;
                TraceMessage(
                    L"%s - CLtoMxBase::ReadHosts() ERROR: CComObject<CRedStateSink>::CreateInstance() failed, hr= 0x%08x\n",
                    m_wszName, hr);
                return hr;
            }
            m_pRedStateSink = sink;
            m_pRedStateSink->m_pLtoMx.Set(this);  // a new sink: no call through it to wait for
        }
        redStateSink = m_pRedStateSink;
    }

    comkit::CComPtr<IDistConfPreferredServer2> preferredServers;
    comkit::CComPtr<IDistConfAdmin> distConfAdmin;
    {
        comkit::CComPtr<IUnknown> distConf;
        if (SUCCEEDED(QvBindToDistConfObject(projectPath, IID_IUnknown, distConf.put_void())) && distConf) {
            HRESULT hrPreferred =
                distConf->QueryInterface(IID_IDistConfPreferredServer2, preferredServers.put_void());
            if (FAILED(hrPreferred) || !preferredServers) {
                TraceMessage(
                    L"%s - CLtoMxBase::ReadHosts() WARNING: can't get IDistConfPreferredServer2 from moniker, hr=0x%08x. Ignoring the preferred server...\n",
                    m_wszName, hrPreferred);
                preferredServers.Release();
            }
            if (m_bstrDefaultServerKey->Length() != 0) {
                HRESULT hrAdmin = distConf->QueryInterface(IID_IDistConfAdmin, distConfAdmin.put_void());
                if (FAILED(hrAdmin) || !distConfAdmin) {
                    TraceMessage(
                        L"%s - CLtoMxBase::ReadHosts() WARNING: can't get IDistConfAdmin from moniker, hr=0x%08x. Not able to find out default servers...\n",
                        m_wszName, hrAdmin);
                    distConfAdmin.Release();
                }
            }
        }
    }
    wchar_t computerNameText[kComputerNameChars] = {};
    DWORD computerNameChars = kComputerNameChars;
    if (!GetComputerNameW(computerNameText, &computerNameChars)) {
        computerNameText[0] = L'\0';
    }
    computerNameText[kComputerNameChars - 1] = L'\0';
    comkit::CComBSTR computerName(computerNameText);
    comkit::CComBSTR empty;
    comkit::CComBSTR application(kRedundancyApplication);
    if (FAILED(empty.MakeEmpty()) || !computerName || !application) {
        return E_OUTOFMEMORY;
    }

    {
        ServersLock lock(m_csServers);
        m_mapServers.BeginLoad(static_cast<size_t>(shape.rows));
    }

    // Entries taken out of the table are destroyed once the lock is gone: their destruction ends
    // the pair's registration at the redundancy service and releases the proxy.
    HRESULT hrLoad = S_OK;
    std::wstring prefixText;
    int64_t row = 0;
    for (; row < shape.rows; ++row) {
        const VARIANT* rowCells =
            cells.Data() + static_cast<size_t>(row) * static_cast<size_t>(shape.columns);
        BSTR pc1 = CellText(rowCells[kColumnPC1], empty);
        BSTR serverName = CellText(rowCells[kColumnServerName], empty);
        BSTR pc2 = CellText(rowCells[kColumnPC2], empty);
        if (SysStringLen(pc1) == 0 || SysStringLen(serverName) == 0) {
            TraceMessage(L"%s - CLtoMxBase::ReadHosts() ERROR: can't establish the PC-names\n", m_wszName);
            // What the earlier rows did stays; stale entries stay too, marked as such.
            ServersLock lock(m_csServers);
            m_mapServers.MarkUnnamedStale();
            return E_FAIL;
        }
        // The row's prefix is built in one buffer for all rows; only a new or changed row makes a
        // string of it, in one allocation.
        prefixText.assign(serverName, SysStringLen(serverName)).append(kPrefixSeparator);

        comkit::CComBSTR preferredPC;
        if (SysStringLen(pc2) != 0 && preferredServers) {
            HRESULT hrPreferred =
                preferredServers->GetPreferredServer2(computerName, pc1, pc2, preferredPC.put());
            if (FAILED(hrPreferred)) {
                TraceMessage(
                    L"%s - CLtoMxBase::ReadHosts() WARNING: PrefServer2->GetPreferredServer2 failed (or preferred server not defined), hr=0x%08x. Ignoring the preferred server...\n",
                    m_wszName, hrPreferred);
                preferredPC.Empty();
            }
        }
        BSTR preferred =
            preferredPC.Length() != 0 ? static_cast<BSTR>(preferredPC) : static_cast<BSTR>(empty);

        const CServerTable::LoadRow rowTexts{CountedText(serverName), CountedText(pc1), CountedText(pc2),
                                             CountedText(preferred)};

        ServerNode replaced;
        comkit::CComBSTR prefix;
        {
            ServersLock lock(m_csServers);
            // Unchanged: keeps its registration, proxy and active host.
            if (CServerEntryMx* same =
                    m_mapServers.NameSameRowAsLastLoad(static_cast<size_t>(row), rowTexts)) {
                same->m_nReloadMark = kReloadMarkKept;
                continue;
            }
            CServerTable::iterator insertHint;
            auto it = m_mapServers.find(std::wstring_view(prefixText), &insertHint);
            if (it != m_mapServers.end()) {
                it->second.m_nReloadMark = kReloadMarkKept;
                if (it->second.IsSameHostConfig(pc1, pc2, preferred)) {
                    m_mapServers.NameInLoad(static_cast<size_t>(row), it->second, rowTexts);
                    continue;
                }
            }
            prefix.Attach(MakeServerPrefix(serverName, SysStringLen(serverName)));
            if (!prefix) {
                return E_OUTOFMEMORY;
            }
            if (it != m_mapServers.end()) {
                replaced = m_mapServers.extract(it);
            }
            // A new prefix goes where the look-up found its place, without a second search.
            CServerEntryMx& entry = replaced ? InsertServer(prefix, pc1, pc2, preferred)
                                             : InsertServer(insertHint, prefix, pc1, pc2, preferred);
            entry.m_nReloadMark = kReloadMarkNew;
            m_mapServers.NameInLoad(static_cast<size_t>(row), entry, rowTexts);
        }
        replaced = ServerNode();

        DWORD cookie = 0;
        hr = *m_spRedundancyState
                 ? m_spRedundancyState.Get()->QueryMaster2(
                       pc1, pc2, application, static_cast<IRedundancyNotify*>(redStateSink.Get()), &cookie)
                 : E_POINTER;
        ServerNode failed;
        {
            ServersLock lock(m_csServers);
            auto it = m_mapServers.find(prefix);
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
            hrLoad = hr;
            break;
        }
    }
    preferredServers.Release();

    std::vector<ServerNode> stale;
    {
        ServersLock lock(m_csServers);
        m_mapServers.EndLoad(static_cast<size_t>(row));
        for (auto it = m_mapServers.begin(); !m_mapServers.AllNamedInLoad() && it != m_mapServers.end();) {
            if (!m_mapServers.NamedInLoad(it->second)) {
                stale.push_back(m_mapServers.extract(it++));
            } else {
                ++it;
            }
        }
    }
    stale.clear();

    comkit::CComBSTR defaultServer;
    if (distConfAdmin) {
        comkit::CComBSTR dotted;
        comkit::CComBSTR unused1;
        comkit::CComBSTR unused2;
        if (SUCCEEDED(distConfAdmin->GetDefaultServer(*m_bstrDefaultServerKey, dotted.put(), unused1.put(),
                                                      unused2.put())) &&
            dotted.Length() != 0) {
            defaultServer = DefaultServerFromDottedName(dotted);
        }
    }
    if (defaultServer.Length() == 0 && FAILED(defaultServer.MakeEmpty())) {
        return E_OUTOFMEMORY;
    }
    {
        ServersLock lock(m_csServers);  // selection reads the default server under this lock
        std::swap(m_bstrDefaultServer, defaultServer);
    }
    return hrLoad;
} catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
}

}  // namespace ttmx
