#include "core/lto_mx_base.h"

#include <cstring>
#include <utility>

#include "core/process_barrier.h"
#include "notify/event_sinks.h"

namespace ttmx {

CLtoMxBase::CLtoMxBase()
    : m_csServers(kTableLockSpinCount),
      m_dwPackageSinkCookie(0),
      m_bIsClient(FALSE),
      m_bIsMultiClient(FALSE),
      m_bLocalServerOnClients(false),
      m_clsidLocalServer(),
      m_iidServer(),
      m_hPackageUpdateThread(nullptr),
      m_hEvents{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)},
      m_dwPackageUpdateDelay(0),
      m_hNotificationsThread(nullptr),
      m_dwNotificationsThreadId(0) {
    comkit::StartupScope startup;
    m_csServers.TrackAs(kTableLockKind);
    m_csPackageUpdate.TrackAs(kPackageUpdateLockKind);
    m_mtxLocalServer.TrackAs(kLocalServerLockKind);
    m_mtxProject.TrackAs(kProjectLockKind);
    PrepareProcessWideBarrier();  // the proxy turns' handshakes pass it under the table lock
    ResetSettings();
}

CLtoMxBase::~CLtoMxBase() {
    comkit::StartupScope shutdown;
    Uninitialize();
    for (HANDLE& event : m_hEvents) {
        if (event) {
            CloseHandle(event);
            event = nullptr;
        }
    }
    m_pPackageSink.Set().Release();
}

void CLtoMxBase::ResetSettings() {
    m_bstrProxyProgID.Set("ResetSettings").MakeEmpty();
    m_bstrDefaultServerKey.Set("ResetSettings").MakeEmpty();
    comkit::CComPtr<CRedStateSink> redStateSink;
    {
        ServersLock lock(m_csServers);
        m_bstrDefaultServer.MakeEmpty();
        m_bstrOwnPrefix.MakeEmpty();
        redStateSink = std::move(m_pRedStateSink);
    }
    if (redStateSink) {
        // Waits for a notification still under way, so it is done without the table lock; later
        // ones find no core.
        redStateSink->m_pLtoMx.Clear();
        redStateSink.Release();
    }
    m_clsidLocalServer.Set("ResetSettings") = CLSID{};
    m_iidServer.Set("ResetSettings") = IID{};
    std::memset(m_wszName, 0, sizeof m_wszName);
}

CServerEntryMx* CLtoMxBase::FindServer(BSTR bstrPrefix) {
    AssertTableLockHeld();
    auto it = m_mapServers.find(bstrPrefix);
    return it == m_mapServers.end() ? nullptr : &it->second;
}

CServerEntryMx& CLtoMxBase::InsertServer(BSTR bstrPrefix, BSTR bstrPC1, BSTR bstrPC2, BSTR bstrPreferredPC) {
    AssertTableLockHeld();
    CServerEntryMx& entry =
        m_mapServers.emplace(bstrPrefix, bstrPC1, bstrPC2, bstrPreferredPC, m_spRedundancyState->Get());
    entry.m_pOwner = this;
    return entry;
}

CServerEntryMx& CLtoMxBase::InsertServer(ServerTable::iterator insertHint, BSTR bstrPrefix, BSTR bstrPC1,
                                         BSTR bstrPC2, BSTR bstrPreferredPC) {
    AssertTableLockHeld();
    CServerEntryMx& entry = m_mapServers.emplace(insertHint, bstrPrefix, bstrPC1, bstrPC2, bstrPreferredPC,
                                                 m_spRedundancyState->Get());
    entry.m_pOwner = this;
    return entry;
}

CLtoMxBase::ServerTable::node_type CLtoMxBase::ExtractServer(BSTR bstrPrefix) {
    AssertTableLockHeld();
    auto it = m_mapServers.find(bstrPrefix);
    if (it == m_mapServers.end()) {
        return {};
    }
    return m_mapServers.extract(it);
}

CServerEntryMx::DetachedProxy CLtoMxBase::DetachProxyOf(CServerEntryMx& entry) {
    ServersLock lock(m_csServers);
    return entry.DetachProxy();
}

}  // namespace ttmx
