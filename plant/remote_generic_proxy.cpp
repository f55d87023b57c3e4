/*
 * Connects to one plant host, hands out that host's tag-table server and tells the advised sinks
 * when the connection is lost. Initialize does its network work without the lock, then publishes
 * the connection and starts the watcher thread in one locked step. The watcher blocks on the
 * host's health stream, and once that ends it notifies the sinks unless m_stopping is set.
 * FinalRelease sets that flag before it cancels the stream, which is how a release is told from a
 * loss.
 */
#include "plant/remote_generic_proxy.h"

#include <atomic>

#include "comkit/variant.h"
#include "health.grpc.pb.h"
#include "plant/channel_settings.h"
#include "plant/grpc_result.h"
#include "services/tagtable.h"
#include "standins/fake_generic_proxy.h"
#include "standins/program_text.h"
#include "tagtable.grpc.pb.h"

namespace ttmx::plant {
namespace {

using standins::FromUtf8;
using standins::ToUtf8;
using standins::kHostUnreachable;

// Cookies are unique among all proxies of the process.
std::atomic<DWORD> g_nextCookie{1};

bool IsServerInterface(REFIID riid) {
    return IsEqualIID(riid, IID_IQvTTForLTORTApplications) || IsEqualIID(riid, IID_IQvTTRTServer) ||
           IsEqualIID(riid, IID_IDispatch);
}

// A null BSTR gives an empty string, as SysStringLen of null is 0.
std::wstring TextOf(BSTR text) {
    return std::wstring(text ? text : L"", SysStringLen(text));
}

// Connects the channel: true once it is ready; false at once when the host refuses (the attempt
// fails), or when it stays silent until kConnectDeadline.
bool Connect(grpc::Channel& channel) {
    // One absolute deadline for the whole loop: passing from idle through connecting to ready does
    // not renew it.
    const auto deadline = std::chrono::system_clock::now() + kConnectDeadline;
    for (;;) {
        // The argument true makes an idle channel start connecting; without it the wait below
        // could run out with no attempt made.
        const grpc_connectivity_state state = channel.GetState(true);
        if (state == GRPC_CHANNEL_READY) {
            return true;
        }
        if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
            return false;
        }
        if (!channel.WaitForStateChange(state, deadline)) {
            return false;
        }
    }
}

}  // namespace

HRESULT RemoteGenericProxy::Create(std::shared_ptr<RemotePlant> plant,
                                   standins::ObjectPtr<RemoteGenericProxy>* out) {
    if (!out || !plant) {
        return E_POINTER;
    }
    HRESULT hr = standins::CreateObject(out);
    if (FAILED(hr)) {
        return hr;
    }
    (*out)->m_plant = std::move(plant);
    // Counted only once the object exists and holds its plant; FinalRelease takes it off again.
    ++(*out)->m_plant->proxies;
    return S_OK;
}

void RemoteGenericProxy::FinalRelease() {
    std::map<DWORD, comkit::CComPtr<IQvGenericInfo>> sinks;
    bool wasConnected = false;
    std::wstring host;
    {
        comkit::MutexLock lock(m_mutex);
        m_stopping = true;
        // Swapped out so the sinks are released after the lock is dropped, as a sink's release can
        // run code that calls back.
        sinks.swap(m_sinks);
        wasConnected = m_connected;
        m_connected = false;
        host = m_host;
    }
    // Null when Initialize never got as far as connecting; the watcher is then not joinable
    // either.
    if (m_watch) {
        m_watch->TryCancel();  // the watcher's stream ends now, whatever the connection does
    }
    if (m_watcher.joinable()) {
        if (m_watcher.get_id() == std::this_thread::get_id()) {
            m_watcher.detach();  // released from inside a sink's Notify: the watcher ends after it
        } else {
            m_watcher.join();
        }
    }
    // Only the sinks still advised are taken off here; Unadvise has already subtracted those it
    // removed.
    m_plant->advisedSinks -= static_cast<long>(sinks.size());
    sinks.clear();
    if (wasConnected) {
        --m_plant->connectedProxies;
        m_plant->CountConnected(host, -1);
    }
    --m_plant->proxies;
}

HRESULT RemoteGenericProxy::QueryBeforeMap(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (!IsServerInterface(riid)) {
        return S_FALSE;
    }
    *ppv = nullptr;
    standins::ObjectPtr<RemoteTagTableServer> server;
    {
        comkit::MutexLock lock(m_mutex);
        // Taken under the lock, queried outside it, so m_mutex stays a leaf lock.
        server = m_server;
    }
    return server ? server->QueryInterface(riid, ppv) : E_NOINTERFACE;
}

STDMETHODIMP RemoteGenericProxy::Initialize(BSTR bstrHostPC, BSTR bstrProgID) {
    const std::wstring host = TextOf(bstrHostPC);
    const std::optional<std::string> address = m_plant->Addresses().HostAddress(host);
    if (!address) {
        m_plant->NoteError("Initialize: the plant has no host '" + ToUtf8(host) + "'");
        return kHostUnreachable;
    }
    if (TextOf(bstrProgID) != kTagTableProxyProgId) {
        return CO_E_CLASSSTRING;
    }
    {
        // An early refusal that spares the network work. The lock is not held during that work, so
        // the same check is repeated before the connection is published: of two overlapping calls
        // the later one gets E_UNEXPECTED there.
        comkit::MutexLock lock(m_mutex);
        if (m_connected) {
            return E_UNEXPECTED;
        }
    }
    std::shared_ptr<grpc::Channel> channel = m_plant->Spares().TakeReady(*address);
    const bool overSpare = channel != nullptr;
    // Counted before Connect is tried, so connectionsMade includes attempts that fail.
    ++(overSpare ? m_plant->sparesTaken : m_plant->connectionsMade);
    if (!overSpare) {
        channel = MakeChannel(*address);
    }
    if (!overSpare && !Connect(*channel)) {
        m_plant->NoteError("Initialize: " + ToUtf8(host) + " at " + *address + " did not connect in time");
        return kHostUnreachable;
    }
    // Which runtime server's tag table the host serves.
    auto stub = TagTable::NewStub(channel);
    grpc::ClientContext context;
    // A host that accepts the connection but never answers holds the caller no longer than this.
    // With a new channel the wait can reach kConnectDeadline plus kCallDeadline.
    context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
    DescribeReply description;
    const grpc::Status status = stub->Describe(&context, DescribeRequest(), &description);
    if (!status.ok()) {
        m_plant->NoteError(Describe(status, "Initialize: " + ToUtf8(host)));
        return kHostUnreachable;
    }
    if (description.servers_size() == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    // Only the first server the host names is used.
    standins::ObjectPtr<RemoteTagTableServer> server;
    HRESULT hr = RemoteTagTableServer::Create(m_plant, channel, FromUtf8(description.servers(0)), &server);
    if (FAILED(hr)) {
        return hr;
    }
    comkit::MutexLock lock(m_mutex);
    if (m_connected || m_stopping) {
        return E_UNEXPECTED;
    }
    // Has to exist before the thread starts, because FollowHealth opens its stream on this
    // context.
    m_watch = std::make_unique<grpc::ClientContext>();
    m_connected = true;
    m_host = host;
    m_channel = channel;
    m_server = std::move(server);
    ++m_plant->connectedProxies;
    m_plant->CountConnected(m_host, 1);
    m_watcher = std::thread(&RemoteGenericProxy::Watch, this, std::move(channel));
    return S_OK;
}

void RemoteGenericProxy::Watch(std::shared_ptr<grpc::Channel> channel) {
    // Held here, so the count stays valid when the proxy is released during NotifyLost.
    const std::shared_ptr<RemotePlant> plant = m_plant;
    // Declared after plant and so destroyed before it, while the counters it refers to are still
    // held.
    CountedThread counted(*plant);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FollowHealth(channel)) {
        NotifyLost();  // the proxy may be gone after it: nothing of it is touched again
    }
    CoUninitialize();
}

bool RemoteGenericProxy::FollowHealth(const std::shared_ptr<grpc::Channel>& channel) {
    auto stub = grpc::health::v1::Health::NewStub(channel);
    grpc::health::v1::HealthCheckRequest request;
    grpc::health::v1::HealthCheckResponse response;
    auto stream = stub->Watch(m_watch.get(), request);
    // One for the start, then one per message: a stream that says SERVING once and then breaks
    // adds 2.
    ++m_plant->watcherWakeUps;
    while (stream->Read(&response)) {
        ++m_plant->watcherWakeUps;
        if (response.status() != grpc::health::v1::HealthCheckResponse::SERVING) {
            // The loop is not left here; the cancelled stream makes a later Read return false.
            m_watch->TryCancel();  // the host's server stops: as good as lost
        }
    }
    // The status is dropped: however the stream ended, m_stopping alone decides whether it was a
    // loss.
    stream->Finish();
    comkit::MutexLock lock(m_mutex);
    return !m_stopping;
}

void RemoteGenericProxy::NotifyLost() {
    std::vector<comkit::CComPtr<IQvGenericInfo>> sinks;
    {
        comkit::MutexLock lock(m_mutex);
        // Set before any sink is called, so a sink that asks CheckConnection from its Notify
        // already gets RPC_E_DISCONNECTED.
        m_lost = true;
        for (const auto& [cookie, sink] : m_sinks) {
            // The copies keep the sinks alive through the calls made without the lock. A sink
            // unadvised after this point can still get its Notify.
            sinks.push_back(sink);
        }
    }
    comkit::CComVariant release(kGenericProxyReleaseRequest);
    // Works on locals only, since a sink may drop the last reference to the proxy in its Notify.
    for (const auto& sink : sinks) {
        sink->Notify(0, const_cast<VARIANT*>(&release.Get()));
    }
}

STDMETHODIMP RemoteGenericProxy::GetHostPC(BSTR* pbstrHostPC) {
    if (!pbstrHostPC) {
        return E_POINTER;
    }
    comkit::MutexLock lock(m_mutex);
    // m_connected stays true after a loss, so the host's name can still be asked for then.
    if (!m_connected) {
        return E_UNEXPECTED;
    }
    *pbstrHostPC = SysAllocStringLen(m_host.data(), static_cast<UINT>(m_host.size()));
    return *pbstrHostPC ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP RemoteGenericProxy::CheckConnection(LONG* plConnectionState) {
    if (!plConnectionState) {
        return E_POINTER;
    }
    std::shared_ptr<grpc::Channel> channel;
    {
        comkit::MutexLock lock(m_mutex);
        if (!m_connected || m_lost) {
            return RPC_E_DISCONNECTED;
        }
        channel = m_channel;
    }
    // The argument false only looks at the state and starts no reconnect. A loss seen here first
    // is recorded at once, but telling the sinks is left to the watcher.
    if (channel->GetState(false) != GRPC_CHANNEL_READY) {
        comkit::MutexLock lock(m_mutex);
        m_lost = true;
        return RPC_E_DISCONNECTED;
    }
    *plConnectionState = 1;
    return S_OK;
}

STDMETHODIMP RemoteGenericProxy::Advise(LONG lReserved, IUnknown* pSink, DWORD* pdwCookie) {
    if (!pSink || !pdwCookie) {
        return E_POINTER;
    }
    // The queried interface is what is stored, so NotifyLost can call it directly. No connection
    // is required: sinks may be advised before Initialize.
    comkit::CComPtr<IQvGenericInfo> sink;
    if (FAILED(pSink->QueryInterface(IID_IQvGenericInfo, sink.put_void())) || !sink) {
        return CONNECT_E_CANNOTCONNECT;
    }
    const DWORD cookie = g_nextCookie.fetch_add(1);
    {
        comkit::MutexLock lock(m_mutex);
        m_sinks.emplace(cookie, std::move(sink));
    }
    ++m_plant->advisedSinks;
    *pdwCookie = cookie;
    return S_OK;
}

STDMETHODIMP RemoteGenericProxy::Unadvise(LONG lReserved, DWORD dwCookie) {
    comkit::CComPtr<IQvGenericInfo> released;
    {
        comkit::MutexLock lock(m_mutex);
        auto it = m_sinks.find(dwCookie);
        if (it == m_sinks.end()) {
            return CONNECT_E_NOCONNECTION;
        }
        // Moved to a variable that outlives the lock's block, so the sink's release runs with the
        // mutex free.
        released = std::move(it->second);
        m_sinks.erase(it);
    }
    --m_plant->advisedSinks;
    return S_OK;
}

}  // namespace ttmx::plant
