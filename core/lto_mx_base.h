// The routing core of the multiplexer: the project settings of this computer, the server table,
// the cached interfaces, the background threads with their events, and the locks.
//
// Threads and locks:
//  - m_csServers (recursive) guards m_mapServers, every entry in it, and the settings that server
//    selection reads (own prefix, default server, project path, role flags).
//  - m_csPackageUpdate (recursive) serialises the start and restart of the package update thread.
//  - No path holds both. No lock is held while a server, proxy or outside service is called,
//    except where a method's comment says so.
//  - m_dwNotificationsThreadId and m_dwPackageUpdateDelay are read without a lock (atomics).
// The object is free-threaded: forwarded calls arrive on any thread at once. Construction,
// Initialize and destruction run on one thread while no caller can reach the object.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/critical_section.h"
#include "core/server_entry.h"
#include "core/server_prefix.h"
#include "platform/win32.h"
#include "services/project.h"
#include "services/redundancy.h"

namespace ttmx {

inline constexpr int kCoreNameChars = 50;  // 49 characters and the terminator

// Every forwarded call holds m_csServers only for a look-up: a caller that finds it taken spins
// this often before it sleeps, which keeps callers on several threads from queueing in the kernel.
inline constexpr DWORD kTableLockSpinCount = 4000;

// The guard of m_csServers (and of m_csPackageUpdate), for the core and its tests.
using ServersLock = comkit::CComCritSecLock<comkit::CComAutoCriticalSection>;

class CLtoMxBase {
  public:
    using ServerTable = std::map<comkit::CComBSTR, CServerEntryMx, ServerPrefixLess>;

    CLtoMxBase();
    virtual ~CLtoMxBase();
    CLtoMxBase(const CLtoMxBase&) = delete;
    CLtoMxBase& operator=(const CLtoMxBase&) = delete;

    // Empties the settings strings (empty, not null), drops the redundancy sink pointer, zeroes
    // both identifiers and the name.
    void ResetSettings();

    // --- Start-up and shutdown -------------------------------------------------------------
    HRESULT Initialize(REFCLSID rclsidLocalServer, REFIID riidServer, const wchar_t* pszProxyProgID,
                       const wchar_t* pszDefaultServerKey, bool bLocalServerOnClients,
                       const wchar_t* pszName);
    void Uninitialize();

    // --- Server selection ------------------------------------------------------------------
    // The effective server for a prefix: "localhost::" or a prefix of the table. On failure
    // traces and leaves *pbstrServer untouched. Reads the settings under m_csServers.
    void DetermineServerToUse(BSTR bstrPrefix, BSTR* pbstrServer);
    // The server interface (m_iidServer) for a prefix, one reference for the caller; optionally
    // the host that serves it (empty for the local server).
    HRESULT GetInterfaceForServer(BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC);

    // --- Local server ----------------------------------------------------------------------
    // Creates the local server object once and hands out its m_iidServer interface.
    HRESULT GetLocalInterface(IUnknown** ppServer);

    // --- Remote servers --------------------------------------------------------------------
    HRESULT GetProxyInterface(BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC);
    // GetProxyInterface from its project check on, entered with `lock` holding m_csServers once,
    // so that a caller who has just chosen the server under the lock keeps it for the lookup.
    // Releases the lock before any proxy is called. Arguments as GetProxyInterface checks them.
    HRESULT GetProxyInterfaceHeld(ServersLock& lock, BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC);
    HRESULT InitializeGenericProxy(BSTR bstrPrefix, IUnknown** ppServer, BSTR* pbstrHostPC);
    HRESULT GetHostPCName(BSTR bstrPrefix, BSTR* pbstrHostPC);

    // --- Configuration ---------------------------------------------------------------------
    // Learns the project path, the role, the own prefix and the project association object.
    HRESULT GetProject();
    // Loads or reloads the server table from the multi-client configuration.
    HRESULT ReadHosts();
    // The known server prefixes joined by U+0003; false only when pbstrServerPrefixes is null.
    bool GetAllServerPrefixes_Int(LONG bOnlyRunningServers, LONG bParanoidMode, BSTR* pbstrServerPrefixes);

    // --- Notifications ---------------------------------------------------------------------
    // Called by CRedStateSink: posts MSG_REDUNDANCY_NOTIFICATION unless both states are 4.
    void OnRedundancyStateChanged(DWORD dwCookie, DWORD dwStatePC1, DWORD dwStatePC2);
    // Called by CPackageSink: starts the package update thread or restarts its settling delay.
    void OnPackagesChanged(DWORD dwChangeCode);

    // --- Table operations (caller holds m_csServers) -----------------------------------------
    // The entry of a prefix, or null.
    CServerEntryMx* FindServer(BSTR bstrPrefix);
    // Builds an entry in place under its prefix (replacing nothing: the prefix must be absent).
    CServerEntryMx& InsertServer(BSTR bstrPrefix, BSTR bstrPC1, BSTR bstrPC2, BSTR bstrPreferredPC);
    // Removes the entry of a prefix; its destruction ends its registration and releases its proxy.
    bool EraseServer(BSTR bstrPrefix);

    // Members in their fixed order.
    wchar_t m_wszName[kCoreNameChars];
    comkit::CComAutoCriticalSection m_csServers;
    comkit::CComBSTR m_bstrOwnPrefix;
    comkit::CComPtr<IRedundancyState2> m_spRedundancyState;
    comkit::CComPtr<CRedStateSink> m_pRedStateSink;
    comkit::CComPtr<IQvProjectAso> m_spProjectAso;
    comkit::CComPtr<CPackageSink> m_pPackageSink;
    DWORD m_dwPackageSinkCookie;
    comkit::CComBSTR m_bstrProjectPath;
    BOOL m_bIsClient;
    BOOL m_bIsMultiClient;
    bool m_bLocalServerOnClients;
    ServerTable m_mapServers;
    comkit::CComBSTR m_bstrProxyProgID;
    CLSID m_clsidLocalServer;
    IID m_iidServer;
    comkit::CComPtr<IUnknown> m_spLocalServer;
    comkit::CComBSTR m_bstrDefaultServerKey;
    comkit::CComBSTR m_bstrDefaultServer;
    comkit::CComAutoCriticalSection m_csPackageUpdate;
    HANDLE m_hPackageUpdateThread;
    HANDLE m_hEvents[2];  // [0] stop (manual reset), [1] restart delay (automatic reset)
    std::atomic<DWORD> m_dwPackageUpdateDelay;
    HANDLE m_hNotificationsThread;
    std::atomic<DWORD> m_dwNotificationsThreadId;

    // Guards the creation and the store of m_spLocalServer, so concurrent first calls create one
    // object. Held across the creation only; never together with another lock of the core.
    std::mutex m_mtxLocalServer;
    // Keeps overlapping GetProject calls of several caller threads apart. Never held together
    // with m_csServers' callers' calls into servers.
    std::mutex m_mtxProject;
    // Set by the package update thread, under m_csPackageUpdate, once it no longer looks at the
    // restart event and only ends; OnPackagesChanged then starts a new thread instead of restarting.
    bool m_bPackageUpdateEnding = false;
};

// Index names of m_hEvents.
inline constexpr int kStopEvent = 0;
inline constexpr int kRestartDelayEvent = 1;

}  // namespace ttmx
