// The routing core of the multiplexer: the project settings of this computer, the server table,
// the cached interfaces, the background threads with their events, and the locks.
//
// Where the class's methods are defined:
//   core/lto_mx_base.cpp         construction, destruction, ResetSettings, the table operations
//                                (with DetachProxyOf, the entry's way to its owner's lock)
//   config/lifecycle.cpp         Initialize, Uninitialize
//   core/server_selection.cpp    DetermineServerToUse, GetInterfaceForServer, ServeDecidedServer,
//                                ChooseServerHeld
//   core/local_server.cpp        GetLocalInterface
//   core/proxy_acquisition.cpp   GetProxyInterface, LookUpProxyHeld, ReachRemoteServer and its
//                                steps (ReuseProxy, ReplaceFailedProxy, ConnectProxy),
//                                InitializeGenericProxy
//   core/host_resolution.cpp     GetHostPCName (the entry's host choice is there too:
//                                core/server_entry.h)
//   config/project_info.cpp      GetProject
//   config/server_list.cpp       ReadHosts and its steps
//   config/prefix_enumeration.cpp  GetAllServerPrefixes_Int
//   notify/notifications_thread.cpp  OnRedundancyStateChanged, HandleNotificationMessage and the
//                                notification thread (NotificationsThread)
//   notify/notification_messages.cpp PostNotification
//   notify/package_update.cpp    OnPackagesChanged, RunPackageUpdate, the package update thread
//                                (PackageUpdateThread) and its handle (PackageUpdateThreadHandle)
// The sinks through which the services call the core: notify/event_sinks.h.
//
// Threads. The object is free-threaded: forwarded calls and GetAllServerPrefixes_Int arrive on
// callers' threads, any number at once. Construction and Initialize run on the creating thread,
// Uninitialize and destruction on the releasing thread, each while no caller can reach the object.
// The core's own threads are the notification thread (notify/notifications_thread.h) and the
// package update thread (notify/package_update.h); the services call the sinks on threads of
// their own (notify/event_sinks.h).
//
// Locks, what each guards, and what is called while it is held:
//  - m_mtxProject keeps GetProject runs apart and guards the project association object and the
//    package sink's advise cookie. It is held across calls into services: the project manager,
//    its storage and the runtime library in GetProject, the association object in GetProject and
//    in the package sink's advise (Initialize) and its withdrawal (Uninitialize). That is
//    deliberate: a run gathers its values from the ones before it, so two overlapping runs would
//    store a mix of both, and the association object must not change while the advise at it is
//    made or withdrawn. Only callers that need the project (it is still unknown), start-up and
//    shutdown wait for it, and none of those services calls back into the core on that thread.
//  - m_csServers, the table lock (a reader-writer lock sharded by thread, core/table_lock.h;
//    recursive on its write side; kTableLockSpinCount), guards the server table with
//    its indexes (core/server_table.h), every entry in it (core/server_entry.h), the settings that server
//    selection reads (own prefix, default server, project path, role flags) and the redundancy sink. It is
//    held for look-ups and changes of those only: forwarded calls take its read side, which
//    callers on different threads hold at once; every other path takes its write side. The calls made under it: the generic proxy's Advise and
//    Unadvise of an entry's sink (core/server_entry.h says why), AddRef of references that are copied,
//    posting a notification message (PostThreadMessageW, which does not wait) and creating the
//    core's own sink objects.
//    Server and proxy calls, the redundancy service's queries and registrations, the release of a
//    proxy's last reference and the destruction of entries that leave the table all come after
//    the lock is gone.
//  - Each entry's proxy turn (core/proxy_turn.h) keeps the callers of one server apart while one of
//    them checks the server's cached proxy or connects a new one: it is held across those proxy
//    and service calls, deliberately, so that a failed proxy is given up before another caller
//    uses it and one replacement serves them all. Only callers of that server wait for it. It is
//    tried (never waited for) under m_csServers, and its holder takes m_csServers after it. A turn
//    taken to reuse the entry's proxy keeps that proxy alive for its holder: a detach meanwhile
//    hands the turn its references, which the holder drops when it gives the turn up. A turn that
//    one thread keeps taking is biased to it, and taken and given with plain stores; whoever else
//    needs the turn's state ends the bias first with m_csServers' write side held (a caller of
//    another thread takes it for that, once per turn), and may pass a process-wide barrier there
//    (a few microseconds) when the biased holder is inside: the write side is what keeps biased
//    takes out meanwhile.
//  - m_mtxLocalServer guards m_spLocalServer. It is held across the creation of the local server
//    (a call into it) so that concurrent first calls create one object: only callers of the local
//    server wait for it.
//  - m_csPackageUpdate (recursive) guards the package update thread's handle and its ending flag,
//    so that OnPackagesChanged decides between a restart and a new thread in one step. It is held
//    across the start of that thread, the pause of every notification (kPackageChangePauseMs,
//    which makes concurrent notifications pass one at a time) and the wait for a thread that is
//    past its last look at the restart event and takes no lock any more.
//  - Each sink's back pointer has a lock of its own (notify/sink_back_pointer.h).
// Order (the first is taken first when two are held): m_mtxProject before m_csServers (GetProject
// stores what it learnt under the table lock) and before the package sink's back pointer lock
// (start-up sets it on the new sink); m_csServers before the back pointer lock of the redundancy
// sink or of a proxy sink; a package sink's back pointer lock before m_csPackageUpdate. No path
// holds m_csServers together with m_csPackageUpdate or m_mtxLocalServer; a proxy turn is
// waited for with no lock of the core held, and m_mtxLocalServer is
// taken with no other lock of the core held. The core never takes a critical section it already
// holds. The trace (frame/trace.h) takes no lock and calls no object, so it is written under any
// lock. In the builds with lock contracts (comkit/lock_contract.h) these rules run: every lock
// has its kind (core/lock_kinds.h), each acquisition is checked against the locks its thread
// holds, the functions whose caller holds a lock assert it first, and the stand-ins of the
// services assert at every call what the calling thread holds.
//
// Each member says beside it which lock guards it, or why it needs none: "start-up" members are
// written only by construction, Initialize (ResetSettings), Uninitialize and destruction, while no
// other thread reads them (Uninitialize lets go of what the core's threads read only once it has
// joined them); every other thread only reads them. Most are comkit::StartupOnly: those four run
// in a comkit::StartupScope, and a write elsewhere is reported in the builds with lock contracts
// (the name, the events and the notification thread's handle are plain members).
// m_dwNotificationsThreadId and m_dwPackageUpdateDelay are atomics. Each method says which locks it takes ("takes"), which the
// caller holds ("caller holds") and what it calls while holding one. The attributes
// (comkit/thread_annotations.h) state the same for the clang-tsa build, which checks them wherever
// the analysis can see a lock: an entry's members are reached through the guarded table, not
// checked against their owner's lock (core/server_entry.h).
#pragma once

#include <atomic>
#include <optional>
#include <string_view>
#include <utility>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/critical_section.h"
#include "comkit/lock_contract.h"
#include "comkit/mutex.h"
#include "comkit/thread_annotations.h"
#include "core/lock_kinds.h"
#include "core/proxy_turn.h"
#include "core/server_entry.h"
#include "core/server_prefix.h"
#include "core/server_table.h"
#include "core/table_lock.h"
#include "platform/win32.h"
#include "services/project.h"
#include "services/redundancy.h"

namespace ttmx {

inline constexpr int kCoreNameChars = 50;  // 49 characters and the terminator

// What one load of the server list carries between ReadHosts' steps, and one row of it
// (config/server_list.cpp).
struct ServerListLoad;
struct ServerListRow;

// Every forwarded call holds m_csServers (its read side) only for a look-up, and writers hold it
// briefly: a caller that finds a shard taken spins this often before it sleeps, which keeps
// callers on several threads from queueing in the kernel.
inline constexpr DWORD kTableLockSpinCount = 4000;

// The guards of m_csServers (core/table_lock.h), for the core and its tests: exclusive, for every
// change and for reads that change something in the same hold; shared, for the look-ups of
// forwarded calls, which change nothing under it.
using ServersLock = TableWriteLock;
using ServersReadLock = TableReadLock;

class CLtoMxBase {
  public:
    using ServerTable = CServerTable;

    // Takes m_csServers (ResetSettings).
    CLtoMxBase();
    // Uninitialize, then closes the events.
    virtual ~CLtoMxBase();
    CLtoMxBase(const CLtoMxBase&) = delete;
    CLtoMxBase& operator=(const CLtoMxBase&) = delete;

    // Empties the settings strings (empty, not null), drops the redundancy sink pointer, zeroes
    // both identifiers and the name. Takes m_csServers for the settings that selection reads and
    // the sink, whose back pointer it clears after the lock (waiting for a notification under way).
    void ResetSettings() EXCLUDES(m_csServers);

    // --- Start-up and shutdown -------------------------------------------------------------
    // On the creating thread. Takes each lock by itself: m_mtxProject (with m_csServers inside) for
    // GetProject and across the package sink's advise; m_csServers in ReadHosts. Starts the
    // notification thread and waits for its queue holding no lock.
    HRESULT Initialize(REFCLSID rclsidLocalServer, REFIID riidServer, const wchar_t* pszProxyProgID,
                       const wchar_t* pszDefaultServerKey, bool bLocalServerOnClients, const wchar_t* pszName)
        EXCLUDES(m_mtxProject, m_csServers, m_mtxLocalServer, m_csPackageUpdate);
    // On the releasing thread. Withdraws the package sink's advise under m_mtxProject, joins both
    // threads holding no lock (taking m_csPackageUpdate only to take the thread's handle), takes the
    // table out under m_csServers and destroys it after, and lets the local server go after
    // m_mtxLocalServer.
    void Uninitialize() EXCLUDES(m_mtxProject, m_csServers, m_mtxLocalServer, m_csPackageUpdate);

    // --- Server selection ------------------------------------------------------------------
    // The effective server for a prefix: "localhost::" or a prefix of the table. On failure
    // traces and leaves *pbstrServer untouched. Takes m_csServers (read side) for the decision;
    // calls nothing.
    void DetermineServerToUse(BSTR bstrPrefix, BSTR* pbstrServer) EXCLUDES(m_csServers);
    // The server interface (m_iidServer) for a prefix, one reference for the caller; optionally
    // the host that serves it (empty for the local server). Takes the read side of m_csServers once
    // for the decision and, for a remote server, the look-up of its cached proxy and the server's
    // turn (LookUpProxyHeld); every server and proxy call comes after that hold
    // (GetLocalInterface, ReuseProxy for a cached proxy, else ReachRemoteServer). A prefix that
    // does not name its server itself (NamesServerItselfHeld) is served by ServeDecidedServer, in a
    // hold of its own. The hot path:
    // on a hit it writes only the caller's shard of the lock, the server's turn (with plain stores
    // when the turn is biased to the calling thread) and the references of the server's own
    // objects.
    HRESULT GetInterfaceForServer(BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC)
        EXCLUDES(m_csServers, m_mtxProject, m_mtxLocalServer);
    // GetInterfaceForServer for a prefix that needs the whole decision (ChooseServerHeld): no
    // prefix, a keyword, the own prefix, or no interface asked for. One hold of m_csServers for
    // the decision and the look-up, as above. `prefixLength` is bstrPrefix's.
    HRESULT ServeDecidedServer(BSTR bstrPrefix, unsigned prefixLength, IUnknown** ppServer, BSTR* pbstrHostPC)
        EXCLUDES(m_csServers, m_mtxProject, m_mtxLocalServer);

    // --- Local server ----------------------------------------------------------------------
    // Creates the local server object once and hands out its m_iidServer interface. Takes
    // m_mtxLocalServer across the creation (CoCreateInstance of the local server); asks the object
    // for the caller's interface after it.
    HRESULT GetLocalInterface(IUnknown** ppServer) EXCLUDES(m_mtxLocalServer, m_csServers);

    // --- Remote servers --------------------------------------------------------------------
    // The server interface of a remote server through its cached proxy, or a new one. Takes
    // m_csServers (read side) for the look-up (LookUpProxyHeld), then goes on as ReachRemoteServer.
    HRESULT GetProxyInterface(BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC)
        EXCLUDES(m_csServers, m_mtxProject);

    // What one hold of m_csServers tells a call for a remote server, and the server's turn at its
    // proxy (core/proxy_turn.h) that the hold took or joined.
    struct ProxyLookup {
        enum class Found {
            ProjectUnknown,  // m_bstrProjectPath is empty: GetProject first, then look again
            NoServer,        // the prefix is not in the table
            NoProxy,         // the entry holds no proxy: build one (the turn is held)
            Proxy,           // the entry's proxy, to be checked before it is used (the turn is held)
            TurnTaken,       // another caller of the server has its turn: wait for it, then look again
        };
        Found found = Found::NoServer;
        // With Found::Proxy: the entry's proxy and the server interface it handed out, without
        // references: the turn, taken to reuse them, keeps both alive until it is given up
        // (core/proxy_turn.h). And the entry's active host when the caller asked for it.
        IUnknown* pServerUnk = nullptr;
        IQvGenericProxy* pGenProxy = nullptr;
        comkit::CComBSTR bstrHostPC;
        // With Found::NoProxy and Found::Proxy the turn, with Found::TurnTaken the wait for it.
        ProxyTurn::Holder turn;
        ProxyTurn::Waiter wait;
    };
    // Caller holds m_csServers (the read side is enough). Whether the project is known (skipped with bProjectKnown), then
    // what the entry of the prefix (not empty) holds, into *pLookup, which holds nothing yet (as
    // made, or as an answer of ProjectUnknown or TurnTaken left it): filled in place, so the hot
    // path makes no temporary of it. Takes the server's turn, or joins it when it is taken. With
    // bWantHost the host is copied. Calls nothing: the turn keeps the proxy it hands out.
    void LookUpProxyHeld(std::wstring_view prefix, bool bWantHost, bool bProjectKnown, ProxyLookup* pLookup)
        REQUIRES_SHARED(m_csServers);
    // GetProxyInterface after its look-up, which GetInterfaceForServer makes in its own hold of
    // the table: runs GetProject when the project is unknown (and looks up again, taking
    // m_csServers), waits for the server's turn when another caller has it (and looks up again),
    // then, holding the turn, asks the cached server interface for m_iidServer and checks the
    // proxy's connection (CheckConnection) without the lock; a proxy that fails the check is
    // detached under m_csServers and released after it, and InitializeGenericProxy builds the next
    // before the turn goes. A caller that waited while another connected, and finds no proxy
    // after it, returns that connection's failure instead of connecting again. `prefixLength` is
    // bstrPrefix's, which the caller has already counted.
    HRESULT ReachRemoteServer(ProxyLookup&& lookup, BSTR bstrPrefix, unsigned prefixLength, IUnknown** ppServer,
                              BSTR* pbstrHostPC) EXCLUDES(m_csServers, m_mtxProject);
    // ReachRemoteServer's steps once the caller holds the server's turn, each ending with the turn
    // given up. ReuseProxy, for Found::Proxy (the forwarded call's hit path, which
    // GetInterfaceForServer takes directly): the cached server interface is asked for m_iidServer
    // and the proxy's connection checked; a failed check goes on in ReplaceFailedProxy, which
    // detaches that proxy under m_csServers, releases it after the lock and connects a new one
    // (ConnectProxy: InitializeGenericProxy, its result recorded for the waiters).
    // Inline up to the success of both calls: the forwarded call's hit path ends here.
    HRESULT ReuseProxy(ProxyLookup& lookup, BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC)
        EXCLUDES(m_csServers, m_mtxProject) {
        *ppServer = nullptr;
        comkit::CComPtr<IUnknown> server;
        HRESULT hr = lookup.pServerUnk->QueryInterface(*m_iidServer, server.put_void());
        hr = comkit::InterfaceResult(hr, server.Get(), E_FAIL);
        if (FAILED(hr)) {
            return ReportFailedReuseQuery(bstrPrefix, hr);
        }
        LONG connectionState = 0;
        if (!lookup.pGenProxy || FAILED(lookup.pGenProxy->CheckConnection(&connectionState))) {
            return ReplaceFailedProxy(lookup, std::move(server), bstrPrefix, ppServer, pbstrHostPC);
        }
        lookup.turn.Give();
        if (pbstrHostPC) {
            *pbstrHostPC = lookup.bstrHostPC.Detach();
        }
        *ppServer = server.Detach();
        return hr;
    }
    // ReuseProxy's failures: the cached interface did not hand out m_iidServer (traced, `hr`
    // returned, the proxy kept), or the check of lookup.pGenProxy failed (traced, then the
    // caller's reference on `server` released and the proxy replaced).
    HRESULT ReportFailedReuseQuery(BSTR bstrPrefix, HRESULT hr);
    HRESULT ReplaceFailedProxy(ProxyLookup& lookup, comkit::CComPtr<IUnknown> server, BSTR bstrPrefix,
                               IUnknown** ppServer, BSTR* pbstrHostPC) EXCLUDES(m_csServers, m_mtxProject);
    HRESULT ConnectProxy(ProxyLookup& lookup, BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC)
        EXCLUDES(m_csServers, m_mtxProject);
    // Builds, stores and advises a new proxy for the prefix. The host comes from GetHostPCName;
    // the proxy's creation, Initialize and interface request run without a lock. Takes m_csServers
    // to store the proxy and advise the entry's sink at it (Advise under the lock, see
    // core/server_entry.h); a proxy that is not stored is released after the lock.
    HRESULT InitializeGenericProxy(BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC)
        EXCLUDES(m_csServers);
    // The active host of the prefix's entry. Takes m_csServers; for an entry without an active host
    // asks the redundancy service (QueryMasterSync2) with the lock released, then applies the
    // answer under it (UpdateActiveHostPC: a proxy's Unadvise and a post under the lock).
    HRESULT GetHostPCName(BSTR bstrPrefix, BSTR* pbstrHostPC) EXCLUDES(m_csServers);

    // --- Configuration ---------------------------------------------------------------------
    // Learns the project path, the role, the own prefix and the project association object.
    // Takes m_mtxProject for the whole run, across the calls into the project manager, its
    // storage, the runtime library and the association object; takes m_csServers inside it, twice
    // and briefly, to read the old settings and store the new ones.
    HRESULT GetProject() EXCLUDES(m_mtxProject, m_csServers);
    // Loads or reloads the server table from the multi-client configuration. On the creating
    // thread or the package update thread, never two at once. Takes m_csServers for each step on
    // the table only; the services (multi-client information, distributed configuration, the
    // redundancy service's QueryMaster2) are called and replaced entries destroyed without it.
    HRESULT ReadHosts() EXCLUDES(m_csServers);
    // The known server prefixes joined by U+0003; false only when pbstrServerPrefixes is null.
    // Takes m_csServers for the walk; in paranoid mode it releases the lock for the redundancy
    // queries of the entries without a host and takes it again to apply them. Proxies that
    // a changed host detaches are released after the lock.
    bool GetAllServerPrefixes_Int(LONG bOnlyRunningServers, LONG bParanoidMode, BSTR* pbstrServerPrefixes)
        EXCLUDES(m_csServers);

    // --- Notifications ---------------------------------------------------------------------
    // Called by CRedStateSink: posts MSG_REDUNDANCY_NOTIFICATION unless both states are 4. Takes
    // no lock.
    void OnRedundancyStateChanged(DWORD dwCookie, DWORD dwStatePC1, DWORD dwStatePC2);
    // One message of the notification thread (notify/notification_messages.h): a redundancy
    // notification re-evaluates its entry's host, a release request drops its entry's proxy, a
    // connection-state message frees its string; the first two take m_csServers, and an exception
    // is traced. Called by the thread's loop, and by tests in its place.
    void HandleNotificationMessage(const MSG& msg) EXCLUDES(m_csServers);
    // Posts a message to the notification thread (the rule of notify/notification_messages.h).
    // Takes no lock.
    bool PostNotification(UINT message, WPARAM wParam, LPARAM lParam);
    // Called by CPackageSink, under its back pointer's shared lock: starts the package update
    // thread or restarts its settling delay. Takes m_csPackageUpdate for the whole call (see above
    // for what it does under it).
    void OnPackagesChanged(DWORD dwChangeCode) EXCLUDES(m_csPackageUpdate, m_csServers);
    // The package update thread's body (PackageUpdateThread): waits for the settling delay,
    // restarted by every notification, then reloads the table; ends at the stop event, or after a
    // reload that no notification restarted. Takes m_csPackageUpdate only to decide that.
    void RunPackageUpdate() EXCLUDES(m_csPackageUpdate, m_csServers);

    // The name with which every trace line of the core begins. A start-up member.
    const wchar_t* Name() const { return m_wszName; }
    // For hosts that watch the core's threads: the notification thread's id (0 while none runs),
    // and the package update thread's handle (null until a package notification starts one; the
    // core keeps and closes it, so it is valid until the next notification or Uninitialize).
    // Takes no lock, and m_csPackageUpdate, respectively.
    DWORD NotificationThreadId() const { return m_dwNotificationsThreadId; }
    HANDLE PackageUpdateThreadHandle() EXCLUDES(m_csPackageUpdate);

    // --- Table operations (caller holds m_csServers) -----------------------------------------
    // The entry of a prefix, or null. The entry may be used only while the caller keeps the lock.
    CServerEntryMx* FindServer(BSTR bstrPrefix) REQUIRES(m_csServers);
    // Builds an entry in place under its prefix (replacing nothing: the prefix must be absent).
    CServerEntryMx& InsertServer(BSTR bstrPrefix, BSTR bstrPC1, BSTR bstrPC2, BSTR bstrPreferredPC)
        REQUIRES(m_csServers);
    // The same where a look-up of the absent prefix said it goes (CServerTable::find's hint).
    CServerEntryMx& InsertServer(ServerTable::iterator insertHint, BSTR bstrPrefix, BSTR bstrPC1,
                                 BSTR bstrPC2, BSTR bstrPreferredPC) REQUIRES(m_csServers);
    // Takes the entry of a prefix out of the table and hands it over in its node (empty when the
    // prefix is absent). The caller destroys it after the lock: the entry's destruction ends its
    // registration (CancelQueryMaster2) and releases its proxy.
    [[nodiscard]] ServerTable::node_type ExtractServer(BSTR bstrPrefix) REQUIRES(m_csServers);
    // The entry's proxy detached under m_csServers (CServerEntryMx::DetachProxy), for the entry's
    // ReleaseProxy, which drops what it gives up once this has returned. Takes m_csServers.
    [[nodiscard]] CServerEntryMx::DetachedProxy DetachProxyOf(CServerEntryMx& entry) EXCLUDES(m_csServers);

    // Whether the calling thread holds m_csServers: reported in the builds with lock contracts
    // (comkit/lock_contract.h), for the entry's methods whose caller holds the lock.
    void AssertTableLockHeld() const ASSERT_CAPABILITY(m_csServers) { m_csServers.AssertHeld(); }
    // The same for the read paths, whose caller holds at least the read side.
    void AssertTableLockReaderHeld() const ASSERT_SHARED_CAPABILITY(m_csServers) {
        m_csServers.AssertReaderHeld();
    }
    void AssertTableLockNotHeld() const { m_csServers.AssertNotHeld(); }

  private:
    // Tests, benchmarks and fuzz targets reach the members through this one test-only peer
    // (tests/support/core_test_peer.h); nothing of the product uses it.
    friend class CLtoMxBaseTestPeer;

    // Members in their fixed order.
    wchar_t m_wszName[kCoreNameChars];  // start-up
    ShardedTableLock m_csServers;
    comkit::CComBSTR m_bstrOwnPrefix GUARDED_BY(m_csServers);
    comkit::StartupOnly<comkit::CComPtr<IRedundancyState2>> m_spRedundancyState;
    comkit::CComPtr<CRedStateSink> m_pRedStateSink GUARDED_BY(m_csServers);
    comkit::CComPtr<IQvProjectAso> m_spProjectAso GUARDED_BY(m_mtxProject);
    comkit::StartupOnly<comkit::CComPtr<CPackageSink>> m_pPackageSink;
    DWORD m_dwPackageSinkCookie GUARDED_BY(m_mtxProject);
    comkit::CComBSTR m_bstrProjectPath GUARDED_BY(m_csServers);
    BOOL m_bIsClient GUARDED_BY(m_csServers);
    BOOL m_bIsMultiClient GUARDED_BY(m_csServers);
    comkit::StartupOnly<bool> m_bLocalServerOnClients;
    ServerTable m_mapServers GUARDED_BY(m_csServers);
    comkit::StartupOnly<comkit::CComBSTR> m_bstrProxyProgID;
    comkit::StartupOnly<CLSID> m_clsidLocalServer;
    comkit::StartupOnly<IID> m_iidServer;
    comkit::CComPtr<IUnknown> m_spLocalServer GUARDED_BY(m_mtxLocalServer);
    comkit::StartupOnly<comkit::CComBSTR> m_bstrDefaultServerKey;
    comkit::CComBSTR m_bstrDefaultServer GUARDED_BY(m_csServers);
    comkit::CComAutoCriticalSection m_csPackageUpdate;
    HANDLE m_hPackageUpdateThread GUARDED_BY(m_csPackageUpdate);
    // [0] stop (manual reset), [1] restart delay (automatic reset). The handles are start-up
    // members; setting and waiting for the events needs no lock.
    HANDLE m_hEvents[2];
    std::atomic<DWORD> m_dwPackageUpdateDelay;     // atomic: written before m_csPackageUpdate is taken
    HANDLE m_hNotificationsThread;                 // start-up
    std::atomic<DWORD> m_dwNotificationsThreadId;  // atomic: written by start-up and shutdown

    // See "Locks" above.
    comkit::Mutex m_mtxLocalServer;
    comkit::Mutex m_mtxProject ACQUIRED_BEFORE(m_csServers);
    // Set by the package update thread once it no longer looks at the restart event and only ends;
    // OnPackagesChanged then starts a new thread instead of restarting.
    bool m_bPackageUpdateEnding GUARDED_BY(m_csPackageUpdate) = false;

    // Applies the decision of DetermineServerToUse (core/server_selection.cpp). Caller holds
    // m_csServers (the read side is enough). The result is a copy, made before the lock goes, because a reload replaces the
    // default server while calls run. E_OUTOFMEMORY when the copy fails, S_FALSE when the prefix
    // cannot be used. With pbUsesPrefix, a decision for the caller's own prefix makes no copy:
    // *pbUsesPrefix becomes true and *pbstrServer stays null. `length` is the prefix's.
    HRESULT ChooseServerHeld(BSTR bstrPrefix, unsigned length, BSTR* pbstrServer, bool* pbUsesPrefix = nullptr)
        REQUIRES_SHARED(m_csServers);
    // Caller holds m_csServers (the read side is enough). Whether the decision is the prefix
    // itself: it is not empty and no keyword, and it is not the own prefix where that means the
    // local server. The usual answer for a forwarded call, inline: ChooseServerHeld's first
    // question, which GetInterfaceForServer asks before it.
    bool NamesServerItselfHeld(BSTR bstrPrefix, unsigned length) const REQUIRES_SHARED(m_csServers) {
        return length != 0 && !EqualsIgnoringAsciiCase(bstrPrefix, length, kDefaultKeyword) &&
               !EqualsIgnoringAsciiCase(bstrPrefix, length, kLocalKeyword) &&
               !EqualsIgnoringAsciiCase(bstrPrefix, length, kLocalHostPrefix) &&
               (m_bIsClient != FALSE || !EqualsNoCase(bstrPrefix, length, m_bstrOwnPrefix.Get()));
    }

    // --- The notification thread's messages (notify/notifications_thread.cpp) ---------------
    // The entry whose redundancy registration is wParam re-evaluates its active host. Takes
    // m_csServers.
    void ApplyRedundancyNotification(WPARAM wParam, LPARAM lParam) EXCLUDES(m_csServers);
    // The entry at address lParam drops its proxy, if it is still in the table and its proxy is
    // still advised under the cookie wParam. The address is followed only once the table has found
    // an entry there. Takes m_csServers.
    void ApplyReleaseProxyNotification(WPARAM wParam, LPARAM lParam) EXCLUDES(m_csServers);

    // --- The package update thread (notify/package_update.cpp) -------------------------------
    // Loads the server table; every failure and exception is traced and ends the load. Holds no
    // lock (ReadHosts takes m_csServers by itself).
    void ReloadServerTable() EXCLUDES(m_csServers, m_csPackageUpdate);
    // After a reload: a notification that restarted the delay while the table was being loaded
    // asks for a reload of its own, so the thread goes on. Otherwise the thread marks itself as
    // ending, under the same lock under which OnPackagesChanged decides between restart and a new
    // thread, so no notification can be left to a thread that no longer looks at the restart
    // event.
    bool RestartedDuringReload() EXCLUDES(m_csPackageUpdate);
    // On every other way out: the thread takes no further notification.
    void MarkPackageUpdateEnding() EXCLUDES(m_csPackageUpdate);

    // --- ReadHosts' steps, in their order (config/server_list.cpp) ---------------------------
    // Each takes m_csServers for itself where it needs it and calls no service under it; a step
    // that returns a result ends the load with it.
    // Copies the project path and the role (the table lock).
    void ReadLoadSettings(ServerListLoad& load) EXCLUDES(m_csServers);
    // Asks the multi-client information for the server data table and checks its shape.
    std::optional<HRESULT> ReadServerData(ServerListLoad& load) EXCLUDES(m_csServers);
    // Creates the core's redundancy sink on the first load with rows (the table lock).
    std::optional<HRESULT> EnsureRedundancySink(ServerListLoad& load) EXCLUDES(m_csServers);
    // Binds the distributed configuration for preferred hosts and the default server.
    void BindDistributedConfiguration(ServerListLoad& load) EXCLUDES(m_csServers);
    // Every row: its preferred host, its comparison with the last load (NameRowInTable) and the
    // registration of a new entry (RegisterRow).
    std::optional<HRESULT> LoadRows(ServerListLoad& load) EXCLUDES(m_csServers);
    comkit::CComBSTR PreferredHostOf(ServerListLoad& load, BSTR pc1, BSTR pc2) EXCLUDES(m_csServers);
    HRESULT NameRowInTable(const ServerListRow& row, std::wstring_view prefixText, comkit::CComBSTR* pbstrPrefix)
        EXCLUDES(m_csServers);
    HRESULT RegisterRow(ServerListLoad& load, BSTR bstrPrefix, BSTR pc1, BSTR pc2) EXCLUDES(m_csServers);
    // Takes the entries no row named out of the table and destroys them after the lock.
    void DropStaleEntries(ServerListLoad& load) EXCLUDES(m_csServers);
    // Asks for the default server and stores it (the table lock).
    HRESULT StoreDefaultServer(ServerListLoad& load) EXCLUDES(m_csServers);
};

// Index names of m_hEvents.
inline constexpr int kStopEvent = 0;
inline constexpr int kRestartDelayEvent = 1;

}  // namespace ttmx
