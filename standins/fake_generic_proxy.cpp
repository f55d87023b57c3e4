/*
 * Simulates a remote connection for tests: a COM proxy connects to a host of the simulated plant,
 * hands out that host's tag-table server and carries notifications to advised sinks. Each proxy
 * keeps its state in a shared ProxyConnection, which the hub lists while the proxy lives and which
 * stays readable afterwards. The interface methods log the call first and let a result forced in
 * the hub replace their own. Initialize must succeed before GetHostPC, CheckConnection or the
 * server interfaces can answer normally. Sinks, servers and hooks are copied or moved out under a
 * lock and then called or released without it.
 */
#include "standins/fake_generic_proxy.h"
#include "core/lock_kinds.h"

#include <algorithm>

#include "comkit/variant.h"
#include "standins/names.h"

namespace ttmx::standins {

using Arg = LoggedArgument;

namespace {

// IUnknown is not listed, so an identity request stays with the proxy's own map, while IDispatch
// goes to the server.
bool IsServerInterface(REFIID riid) {
    return IsEqualIID(riid, IID_IQvTTForLTORTApplications) || IsEqualIID(riid, IID_IQvTTRTServer) ||
           IsEqualIID(riid, IID_IDispatch);
}

}  // namespace

// --- ProxyConnection ------------------------------------------------------------------------

std::wstring ProxyConnection::Host() const {
    comkit::MutexLock lock(m_mutex);
    return m_host;
}

bool ProxyConnection::IsConnected() const {
    comkit::MutexLock lock(m_mutex);
    return m_connected;
}

bool ProxyConnection::IsAlive() const {
    comkit::MutexLock lock(m_mutex);
    return m_alive;
}

size_t ProxyConnection::AdvisedSinkCount() const {
    comkit::MutexLock lock(m_mutex);
    return m_sinks.size();
}

// The map is sorted by cookie, so the result is in ascending order.
std::vector<DWORD> ProxyConnection::Cookies() const {
    comkit::MutexLock lock(m_mutex);
    std::vector<DWORD> cookies;
    for (const auto& [cookie, sink] : m_sinks) {
        cookies.push_back(cookie);
    }
    return cookies;
}

// Works on a snapshot of the sinks, so a sink may call Advise or Unadvise on the same proxy from
// inside Notify. A sink unadvised after the snapshot is still called in this round.
size_t ProxyConnection::FireNotify(const VARIANT& value) {
    std::vector<comkit::CComPtr<IQvGenericInfo>> sinks;
    {
        comkit::MutexLock lock(m_mutex);
        for (const auto& [cookie, sink] : m_sinks) {
            sinks.push_back(sink);
        }
    }
    for (const auto& sink : sinks) {
        // Each sink gets its own copy, so one that changes the value cannot affect what the next
        // sink receives.
        VARIANT copy;
        VariantInit(&copy);
        comkit::CopyVariant(&copy, value);
        sink->Notify(0, &copy);
        VariantClear(&copy);
    }
    return sinks.size();
}

// --- GenericProxyHub ------------------------------------------------------------------------

GenericProxyHub::GenericProxyHub(std::shared_ptr<SimulatedPlant> plant) : m_plant(std::move(plant)) {}

GenericProxyHub::~GenericProxyHub() = default;

// A later call for the same method and host replaces the earlier result. Hosts are upper-cased in
// the key, so "pc1" and "PC1" share one entry.
void GenericProxyHub::SetResult(ProxyMethod method, HRESULT hr, std::wstring_view host) {
    comkit::MutexLock lock(m_mutex);
    m_forced[{static_cast<int>(method), UpperCaseName(host)}] = hr;
}

void GenericProxyHub::ClearResults() {
    comkit::MutexLock lock(m_mutex);
    m_forced.clear();
}

// Returns whether an entry exists, not whether it is a failure; a forced S_OK also gives true. *hr
// is written only on a match.
bool GenericProxyHub::ForcedResult(ProxyMethod method, std::wstring_view host, HRESULT* hr) const {
    comkit::MutexLock lock(m_mutex);
    // The host's own entry is tried before the general one. With E_FAIL set for "PC1" and S_OK for
    // every host, "pc1" yields E_FAIL and "pc2" yields S_OK.
    for (const std::wstring& key : {UpperCaseName(host), std::wstring()}) {
        auto it = m_forced.find({static_cast<int>(method), key});
        if (it != m_forced.end()) {
            *hr = it->second;
            return true;
        }
    }
    return false;
}

// The plant is asked on every call, even when an object is already stored, so a host without a
// runtime server gives null regardless of m_servers. A failed creation also gives null and stores
// nothing, so the next call tries again.
ObjectPtr<FakeTagTableServer> GenericProxyHub::ServerForHost(std::wstring_view host) {
    std::optional<std::wstring> serverName = m_plant->ServerOnHost(host);
    if (!serverName) {
        return {};
    }
    {
        comkit::MutexLock lock(m_mutex);
        auto it = m_servers.find(host);
        if (it != m_servers.end()) {
            return it->second;
        }
    }
    // Made outside the lock; when two threads race, the first one stored wins and the other's
    // object is dropped unused.
    ObjectPtr<FakeTagTableServer> made;
    if (FAILED(FakeTagTableServer::Create(m_plant, *serverName, std::wstring(host), &made))) {
        return {};
    }
    // Set before the object is stored, so no other thread can obtain it from the map without this
    // setting. Objects already in the map keep the setting they were made with.
    made->AnswerHostTag(m_serversAnswerHostTag);
    ObjectPtr<FakeTagTableServer> server;
    {
        comkit::MutexLock lock(m_mutex);
        // emplace leaves an existing entry alone and returns it, which is how both racing threads
        // end up with the same server.
        server = m_servers.emplace(std::wstring(host), made).first->second;
    }
    return server;
}

std::vector<std::shared_ptr<ProxyConnection>> GenericProxyHub::Proxies() const {
    comkit::MutexLock lock(m_mutex);
    return m_live;
}

// Goes through a copy of the list, so the hub's lock is not held while each connection's own lock
// is taken. A proxy that is alive but not connected is left out.
std::vector<std::shared_ptr<ProxyConnection>> GenericProxyHub::ProxiesOf(std::wstring_view host) const {
    std::vector<std::shared_ptr<ProxyConnection>> matching;
    for (const auto& connection : Proxies()) {
        if (connection->IsConnected() && SameName(connection->Host(), host)) {
            matching.push_back(connection);
        }
    }
    return matching;
}

size_t GenericProxyHub::LiveProxyCount() const {
    comkit::MutexLock lock(m_mutex);
    return m_live.size();
}

size_t GenericProxyHub::NotifyProxiesOf(std::wstring_view host, const VARIANT& value) {
    size_t called = 0;
    for (const auto& connection : ProxiesOf(host)) {
        called += connection->FireNotify(value);
    }
    return called;
}

// m_created only goes up: after three proxies are made and one destroyed, ProxiesCreated gives 3
// and LiveProxyCount gives 2.
void GenericProxyHub::Register(std::shared_ptr<ProxyConnection> connection) {
    comkit::MutexLock lock(m_mutex);
    m_live.push_back(std::move(connection));
    ++m_created;
}

void GenericProxyHub::Unregister(const ProxyConnection* connection) {
    comkit::MutexLock lock(m_mutex);
    m_live.erase(std::remove_if(m_live.begin(), m_live.end(),
                                [connection](const auto& live) { return live.get() == connection; }),
                 m_live.end());
}

void GenericProxyHub::SetProxyDestroyedHook(std::function<void()> hook) {
    comkit::MutexLock lock(m_mutex);
    m_proxyDestroyedHook = std::move(hook);
}

void GenericProxyHub::SetHostStateRefresher(std::function<void(std::wstring_view host)> refresher) {
    comkit::MutexLock lock(m_mutex);
    m_hostStateRefresher = std::move(refresher);
}

// The function is copied under the lock and called after it, so it may itself call the hub. With
// none set, this does nothing.
void GenericProxyHub::RefreshHostState(std::wstring_view host) {
    std::function<void(std::wstring_view)> refresher;
    {
        comkit::MutexLock lock(m_mutex);
        refresher = m_hostStateRefresher;
    }
    if (refresher) {
        refresher(host);
    }
}

void GenericProxyHub::RunProxyDestroyedHook() {
    std::function<void()> hook;
    {
        comkit::MutexLock lock(m_mutex);
        hook = m_proxyDestroyedHook;
    }
    if (hook) {
        hook();
    }
}

// --- FakeGenericProxy -----------------------------------------------------------------------

HRESULT FakeGenericProxy::Create(std::shared_ptr<GenericProxyHub> hub, ObjectPtr<FakeGenericProxy>* out) {
    if (!out || !hub) {
        return E_POINTER;
    }
    // The proxy gets its hub and is registered only after creation succeeded, so a failed creation
    // leaves no entry in the hub's list.
    HRESULT hr = CreateObject(out);
    if (FAILED(hr)) {
        return hr;
    }
    (*out)->m_hub = std::move(hub);
    (*out)->m_hub->Register((*out)->m_connection);
    return S_OK;
}

// Marks the shared state dead but leaves m_host, the counters and the log in place for whoever
// still holds the connection.
void FakeGenericProxy::FinalRelease() {
    AssertCallOutOfCore(kAllowedNone, "the generic proxy's last release");
    // These locals are declared outside the block so that they outlive the lock; whatever a sink
    // does in its last release cannot then meet a held m_mutex.
    std::map<DWORD, comkit::CComPtr<IQvGenericInfo>> sinks;
    ObjectPtr<FakeTagTableServer> server;
    {
        comkit::MutexLock lock(m_connection->m_mutex);
        m_connection->m_alive = false;
        m_connection->m_connected = false;
        sinks.swap(m_connection->m_sinks);
        server = std::move(m_connection->m_server);
    }
    // Unregistering comes first, so the hook already sees a live list without this proxy. The
    // sinks and the server are still referenced while the hook runs.
    if (m_hub) {
        m_hub->Unregister(m_connection.get());
        m_hub->RunProxyDestroyedHook();
    }
    // The sinks and the server are released here, outside every lock.
}

// m_hub is empty until Create has stored it; until then nothing counts as forced.
bool FakeGenericProxy::Forced(ProxyMethod method, std::wstring_view host, HRESULT* hr) const {
    return m_hub && m_hub->ForcedResult(method, host, hr);
}

// Before a successful Initialize the host is empty, so only results forced for every host apply
// here.
HRESULT FakeGenericProxy::QueryBeforeMap(REFIID riid, void** ppv) {
    AssertCallOutOfCore(kAllowedNone, "IQvGenericProxy::QueryInterface");
    if (!ppv) {
        return E_POINTER;
    }
    const std::wstring host = m_connection->Host();
    HRESULT forced = S_OK;
    if (IsEqualIID(riid, IID_IQvGenericProxy) && Forced(ProxyMethod::QueryProxyInterface, host, &forced) &&
        FAILED(forced)) {
        *ppv = nullptr;
        return forced;
    }
    // S_FALSE leaves the request to the interface map, with *ppv untouched.
    if (!IsServerInterface(riid)) {
        return S_FALSE;
    }
    *ppv = nullptr;
    if (Forced(ProxyMethod::QueryServerInterface, host, &forced) && FAILED(forced)) {
        return forced;
    }
    // The reference is copied under the lock and queried after it, so the server stays alive
    // through the call without m_mutex being held.
    ObjectPtr<FakeTagTableServer> server;
    {
        comkit::MutexLock lock(m_connection->m_mutex);
        server = m_connection->m_server;
    }
    if (!server) {
        return E_NOINTERFACE;
    }
    return server->QueryInterface(riid, ppv);
}

// The plant is involved before any forced result is looked up, so a forced attempt is still
// counted, passes the gate and refreshes the host. A forced S_OK returns without connecting.
STDMETHODIMP FakeGenericProxy::Initialize(BSTR bstrHostPC, BSTR bstrProgID) {
    AssertCallOutOfCore(kAllowedNone, "IQvGenericProxy::Initialize");
    m_connection->m_log.Record(L"Initialize", {Arg::String(bstrHostPC), Arg::String(bstrProgID)});
    ++m_connection->m_initializeCount;
    const std::wstring host = StringOf(bstrHostPC);
    const std::shared_ptr<SimulatedPlant>& plant = m_hub->Plant();
    // Counting comes before the gate, so an attempt that is still waiting there already shows in
    // the plant's count.
    plant->CountConnectionAttempt(host);
    plant->PassGate(host);
    m_hub->RefreshHostState(host);
    HRESULT hr = S_OK;
    if (Forced(ProxyMethod::Initialize, host, &hr)) {
        return hr;
    }
    if (!plant->IsHostUp(host)) {
        return kHostUnreachable;
    }
    if (StringOf(bstrProgID) != kTagTableProxyProgId) {
        return CO_E_CLASSSTRING;
    }
    ObjectPtr<FakeTagTableServer> server = m_hub->ServerForHost(host);
    if (!server) {
        return REGDB_E_CLASSNOTREG;
    }
    // Remembered as the baseline against which CheckConnection detects a later outage.
    const LONG downCount = plant->HostDownCount(host);
    // Declared after the server pointer, so on the early return the lock is given up before that
    // reference is released.
    comkit::MutexLock lock(m_connection->m_mutex);
    // Checked last, so a second call to a host that is down reports that failure instead. In
    // either case the existing connection is kept.
    if (m_connection->m_connected) {
        return E_UNEXPECTED;
    }
    m_connection->m_connected = true;
    m_connection->m_host = host;
    m_connection->m_hostDownCountAtConnect = downCount;
    m_connection->m_server = std::move(server);
    return S_OK;
}

STDMETHODIMP FakeGenericProxy::GetHostPC(BSTR* pbstrHostPC) {
    AssertCallOutOfCore(kAllowedNone, "IQvGenericProxy::GetHostPC");
    m_connection->m_log.Record(L"GetHostPC", {Arg::Address(pbstrHostPC)});
    HRESULT hr = S_OK;
    // A forced result comes before the pointer check, so it is returned even for a null output.
    if (Forced(ProxyMethod::GetHostPC, m_connection->Host(), &hr)) {
        return hr;
    }
    if (!pbstrHostPC) {
        return E_POINTER;
    }
    comkit::MutexLock lock(m_connection->m_mutex);
    if (!m_connection->m_connected) {
        return E_UNEXPECTED;
    }
    *pbstrHostPC =
        SysAllocStringLen(m_connection->m_host.data(), static_cast<UINT>(m_connection->m_host.size()));
    return *pbstrHostPC ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP FakeGenericProxy::CheckConnection(LONG* plConnectionState) {
    AssertCallOutOfCore(kAllowedNone, "IQvGenericProxy::CheckConnection");
    m_connection->m_log.Record(L"CheckConnection", {Arg::Address(plConnectionState)});
    ++m_connection->m_checkConnectionCount;
    std::wstring host;
    LONG downCountAtConnect = 0;
    bool connected = false;
    {
        // The three values are read under one lock so that they belong to the same connection.
        comkit::MutexLock lock(m_connection->m_mutex);
        host = m_connection->m_host;
        downCountAtConnect = m_connection->m_hostDownCountAtConnect;
        connected = m_connection->m_connected;
    }
    HRESULT hr = S_OK;
    if (Forced(ProxyMethod::CheckConnection, host, &hr)) {
        return hr;
    }
    if (!plConnectionState) {
        return E_POINTER;
    }
    if (connected) {
        m_hub->RefreshHostState(host);
    }
    const std::shared_ptr<SimulatedPlant>& plant = m_hub->Plant();
    // Being up now is not enough. If the count was 2 at connect and the host went down and came
    // back, it is 3 and the connection stays lost.
    if (!connected || !plant->IsHostUp(host) || plant->HostDownCount(host) != downCountAtConnect) {
        return RPC_E_DISCONNECTED;
    }
    *plConnectionState = 1;
    return S_OK;
}

STDMETHODIMP FakeGenericProxy::Advise(LONG lReserved, IUnknown* pSink, DWORD* pdwCookie) {
    AssertCallOutOfCore(kAllowedAtProxyAdvise, "IQvGenericProxy::Advise");
    m_connection->m_log.Record(L"Advise",
                               {Arg::Value(lReserved), Arg::Address(pSink), Arg::Address(pdwCookie)});
    ++m_connection->m_adviseCount;
    HRESULT hr = S_OK;
    if (Forced(ProxyMethod::Advise, m_connection->Host(), &hr)) {
        return hr;
    }
    if (!pSink || !pdwCookie) {
        return E_POINTER;
    }
    comkit::CComPtr<IQvGenericInfo> sink;
    // The sink's code runs here, so the query is made before the lock is taken.
    if (FAILED(pSink->QueryInterface(IID_IQvGenericInfo, sink.put_void())) || !sink) {
        return CONNECT_E_CANNOTCONNECT;
    }
    // The counter belongs to the hub and starts at 1, so the first sinks on two proxies get 1 and
    // 2, not 1 each.
    const DWORD cookie = m_hub->NextCookie();
    {
        comkit::MutexLock lock(m_connection->m_mutex);
        m_connection->m_sinks.emplace(cookie, std::move(sink));
    }
    *pdwCookie = cookie;
    return S_OK;
}

STDMETHODIMP FakeGenericProxy::Unadvise(LONG lReserved, DWORD dwCookie) {
    AssertCallOutOfCore(kAllowedAtProxyAdvise, "IQvGenericProxy::Unadvise");
    m_connection->m_log.Record(L"Unadvise", {Arg::Value(lReserved), Arg::Value(dwCookie)});
    ++m_connection->m_unadviseCount;
    HRESULT hr = S_OK;
    if (Forced(ProxyMethod::Unadvise, m_connection->Host(), &hr)) {
        return hr;
    }
    // Takes over the map's reference and outlives the lock, so the sink's release runs after
    // m_mutex is free.
    comkit::CComPtr<IQvGenericInfo> released;
    {
        comkit::MutexLock lock(m_connection->m_mutex);
        auto it = m_connection->m_sinks.find(dwCookie);
        if (it == m_connection->m_sinks.end()) {
            return CONNECT_E_NOCONNECTION;
        }
        released = std::move(it->second);
        m_connection->m_sinks.erase(it);
    }
    return S_OK;
}

}  // namespace ttmx::standins
