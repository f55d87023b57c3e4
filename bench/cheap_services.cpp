/*
 * Answers a server list load's service calls from data fixed at construction, and wires a core to
 * those answers. The rows become one four-column variant table, which each GetAllServerEx call
 * copies out; the preferred host and watch calls then work from the cells of that copy.
 * CallAsALoadDoes makes the same calls without a core, so their cost can be measured alone. Once
 * construction is done, the services change only the two watch counters.
 */
#include "bench/cheap_services.h"

#include "comkit/critical_section.h"
#include "comkit/iid.h"
#include "services/guids.h"
#include "standins/oltrix50_standin.h"
#include "tests/support/core_settings.h"
#include "tests/support/core_test_peer.h"

namespace ttmx::bench {

template <class Interface>
HRESULT STDMETHODCALLTYPE CheapServices::Uncounted<Interface>::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    // Takes no reference on the way out, since AddRef and Release count nothing; the pointer is
    // good only while the holder lives.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, comkit::IidOf<Interface>())) {
        *ppv = static_cast<Interface*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

CheapServices::CheapServices(const std::vector<Row>& rows) {
    std::vector<std::vector<comkit::CComVariant>> cells;
    cells.reserve(rows.size());
    for (const Row& row : rows) {
        // Column 2 stays empty and column 3 is a string only for a pair. CallAsALoadDoes relies on
        // this layout and on the width of 4.
        cells.push_back({comkit::CComVariant(row.pc1.c_str()), comkit::CComVariant(row.name.c_str()),
                         comkit::CComVariant(),
                         row.pc2.empty() ? comkit::CComVariant() : comkit::CComVariant(row.pc2.c_str())});
    }
    m_status = comkit::MakeVariantTable(cells, 4, m_mcInfo.table.put());
    m_factory.mcInfo = &m_mcInfo;
    if (SUCCEEDED(m_status)) {
        // Registered only once the table exists, so a created object has rows to hand out. The
        // registration is the last member and so is destroyed first, before the factory it refers
        // to.
        m_mcInfoClass = comkit::ScopedClassRegistration(CLSID_MCInfo, &m_factory);
        m_status = m_mcInfoClass.Result();
    }
    standins::Oltrix50Settings::Instance().SetDistConfObject(&m_preferred);
}

CheapServices::~CheapServices() {
    // The members are still alive in the destructor body, so the settings drop their pointer
    // before m_preferred goes.
    standins::Oltrix50Settings::Instance().SetDistConfObject(nullptr);
}

bool CheapServices::CallAsALoadDoes(bool watchEveryRow) {
    comkit::CComVariant table;
    if (FAILED(m_mcInfo.GetAllServerEx(nullptr, 0, 0, table.put()))) {
        return false;
    }
    SAFEARRAY* cells = table.Get().parray;
    LONG lastRow = -1;
    void* data = nullptr;
    // Dimension 2 counts the rows. A SAFEARRAY's first dimension varies fastest, so a row's four
    // cells are adjacent: row 2 has its PC2 at element 2 * 4 + 3 = 11.
    if (FAILED(SafeArrayGetUBound(cells, 2, &lastRow)) || FAILED(SafeArrayAccessData(cells, &data))) {
        return false;
    }
    const VARIANT* cell = static_cast<const VARIANT*>(data);
    for (LONG row = 0; row <= lastRow; ++row, cell += 4) {
        BSTR pc1 = cell[0].bstrVal;
        // A single server's cell is not a string, so PC2 becomes null; SysStringLen gives 0 for
        // null and the preferred host call is skipped.
        BSTR pc2 = cell[3].vt == VT_BSTR ? cell[3].bstrVal : nullptr;
        if (SysStringLen(pc2) != 0) {
            BSTR preferred = nullptr;
            m_preferred.GetPreferredServer2(nullptr, pc1, pc2, &preferred);
            SysFreeString(preferred);
        }
        if (watchEveryRow) {
            DWORD cookie = 0;
            m_redundancy.QueryMaster2(pc1, pc2, nullptr, nullptr, &cookie);
        }
    }
    SafeArrayUnaccessData(cells);
    return true;
}

HRESULT STDMETHODCALLTYPE CheapServices::MCInfo::GetAllServerEx(BSTR, LONG, LONG, VARIANT* pvarServers) {
    // Clearing reads the old value, so the caller must pass an initialised VARIANT.
    VariantClear(pvarServers);
    return comkit::CopyVariant(pvarServers, table.Get());
}

HRESULT STDMETHODCALLTYPE CheapServices::PreferredServers::GetPreferredServer2(BSTR, BSTR, BSTR bstrPC2,
                                                                               BSTR* pbstrPreferredPC) {
    *pbstrPreferredPC = SysAllocStringLen(bstrPC2, SysStringLen(bstrPC2));
    return *pbstrPreferredPC ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CheapServices::Redundancy::QueryMaster2(BSTR, BSTR, BSTR, IRedundancyNotify*,
                                                                  DWORD* pdwCookie) {
    *pdwCookie = nextCookie.fetch_add(1, std::memory_order_relaxed);
    // Relaxed order is enough: the counters publish no other data.
    open.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CheapServices::Redundancy::CancelQueryMaster2(DWORD) {
    // The cookie is not checked, so the count is right only if each watch is cancelled once.
    open.fetch_sub(1, std::memory_order_relaxed);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CheapServices::Redundancy::QueryMasterSync2(BSTR, BSTR, BSTR, LONG* plStatePC1,
                                                                      LONG* plStatePC2) {
    *plStatePC1 = kRedundancyStateFirstRank;
    *plStatePC2 = kRedundancyStateLowerRank;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CheapServices::MCInfoFactory::CreateInstance(IUnknown*, REFIID riid, void** ppv) {
    return mcInfo->QueryInterface(riid, ppv);
}

std::vector<CheapServices::Row> LoadBenchmarkRows(int servers) {
    std::vector<CheapServices::Row> rows;
    rows.reserve(static_cast<size_t>(servers));
    for (int i = 0; i < servers; ++i) {
        const std::wstring n = std::to_wstring(i);
        // For example, 2 gives PC2A, Server2 and no partner; 3 gives PC3A, Server3 and PC3B.
        rows.push_back({L"PC" + n + L"A", L"Server" + n, i % 2 ? L"PC" + n + L"B" : L""});
    }
    return rows;
}

CheaplyLoadedCore::CheaplyLoadedCore(int servers)
    : m_hrCom(CoInitializeEx(nullptr, COINIT_MULTITHREADED)), m_services(LoadBenchmarkRows(servers)) {
    test::ConfigureCore(m_core, {.projectPath = test::kTestProjectPath,
                                 .isClient = false,
                                 .redundancyState = m_services.RedundancyState()});
}

CheaplyLoadedCore::~CheaplyLoadedCore() {
    m_core.Uninitialize();
    if (SUCCEEDED(m_hrCom)) {
        CoUninitialize();
    }
}

void CheaplyLoadedCore::Clear() {
    // Declared before the lock and so destroyed after it: the old entries are torn down with the
    // table lock already released.
    CLtoMxBase::ServerTable removed;
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
    removed.swap(CLtoMxBaseTestPeer::Table(m_core));
}

size_t CheaplyLoadedCore::TableSize() {
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(m_core));
    return CLtoMxBaseTestPeer::Table(m_core).size();
}

}  // namespace ttmx::bench
