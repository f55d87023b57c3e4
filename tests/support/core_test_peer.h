// Test-only: the one way for tests, benchmarks and fuzz targets to reach the routing core's
// private members (CLtoMxBase names it its friend). It gives
//   - the table lock and, while it is held, the table itself (entries, redundancy cookies);
//   - what start-up and the project lookup stored (SettingsOf) and the objects the core holds
//     (ConnectionsOf), as copies to check;
//   - the notification thread's handle and id, so a test can put its own queue in its place;
//   - the package update thread's handle and settling delay, to watch it run and end.
// Setting up the settings goes through ConfigureCore (tests/support/core_settings.h), which uses
// this peer. Nothing of the product includes this header.
#pragma once

#include <optional>
#include <string>

#include "comkit/thread_annotations.h"
#include "core/lto_mx_base.h"

namespace ttmx {

namespace test {
struct CoreSettings;
}

class CLtoMxBaseTestPeer {
  public:
    using TableLockType = decltype(CLtoMxBase::m_csServers);

    // For a test's own hold: ServersLock lock(CLtoMxBaseTestPeer::TableLock(core));
    static TableLockType& TableLock(CLtoMxBase& core) RETURN_CAPABILITY(core.m_csServers) {
        return core.m_csServers;
    }
    static CLtoMxBase::ServerTable& Table(CLtoMxBase& core) REQUIRES(core.m_csServers) {
        return core.m_mapServers;
    }
    // The number of entries, read under the table lock.
    static size_t TableSize(CLtoMxBase& core) EXCLUDES(core.m_csServers) {
        ServersLock lock(core.m_csServers);
        return core.m_mapServers.size();
    }

    // The settings as the core holds them; a string member that holds null is nullopt. Takes the
    // table lock for the ones it guards.
    struct Settings {
        CLSID localServer;
        IID serverInterface;
        std::optional<std::wstring> proxyProgId;
        std::optional<std::wstring> defaultServerKey;
        bool localServerOnClients = false;
        std::optional<std::wstring> projectPath;
        std::optional<std::wstring> ownPrefix;
        std::optional<std::wstring> defaultServer;
        BOOL isClient = FALSE;
        BOOL isMultiClient = FALSE;
    };
    static Settings SettingsOf(CLtoMxBase& core) EXCLUDES(core.m_csServers) {
        Settings seen{*core.m_clsidLocalServer, *core.m_iidServer, Copy(*core.m_bstrProxyProgID),
                      Copy(*core.m_bstrDefaultServerKey), *core.m_bLocalServerOnClients};
        ServersLock lock(core.m_csServers);
        seen.projectPath = Copy(core.m_bstrProjectPath);
        seen.ownPrefix = Copy(core.m_bstrOwnPrefix);
        seen.defaultServer = Copy(core.m_bstrDefaultServer);
        seen.isClient = core.m_bIsClient;
        seen.isMultiClient = core.m_bIsMultiClient;
        return seen;
    }

    // The objects the core holds, without references. Read without the locks, as a test looks
    // at them only while no other thread works on the core.
    struct Connections {
        IRedundancyState2* redundancyService = nullptr;
        CRedStateSink* redundancySink = nullptr;
        CPackageSink* packageSink = nullptr;
        DWORD packageSinkCookie = 0;
        IQvProjectAso* projectAssociation = nullptr;
        IUnknown* localServer = nullptr;
    };
    static Connections ConnectionsOf(const CLtoMxBase& core) NO_THREAD_SAFETY_ANALYSIS {
        return {core.m_spRedundancyState->Get(), core.m_pRedStateSink.Get(), core.m_pPackageSink->Get(),
                core.m_dwPackageSinkCookie, core.m_spProjectAso.Get(), core.m_spLocalServer.Get()};
    }
    // As a service that still holds the core's redundancy sink would find it.
    static void SetRedundancySink(CLtoMxBase& core, CRedStateSink* sink) EXCLUDES(core.m_csServers) {
        ServersLock lock(core.m_csServers);
        core.m_pRedStateSink = sink;
    }

    // The notification thread. A test that runs its own queue sets its id (and the handle of a
    // thread it started) before the core posts, and clears them before the core goes.
    static HANDLE NotificationThread(const CLtoMxBase& core) { return core.m_hNotificationsThread; }
    static void SetNotificationThreadId(CLtoMxBase& core, DWORD threadId) {
        core.m_dwNotificationsThreadId = threadId;
    }
    static void SetNotificationThread(CLtoMxBase& core, HANDLE thread, DWORD threadId) {
        core.m_hNotificationsThread = thread;
        core.m_dwNotificationsThreadId = threadId;
    }

    // The package update thread's handle, read without m_csPackageUpdate (a test looks while no
    // notification is being handled; the thread itself never changes it), and the settling delay.
    static HANDLE PackageUpdateThread(const CLtoMxBase& core) NO_THREAD_SAFETY_ANALYSIS {
        return core.m_hPackageUpdateThread;
    }
    static DWORD PackageUpdateDelay(const CLtoMxBase& core) { return core.m_dwPackageUpdateDelay; }

    // ConfigureCore's writes (tests/support/core_settings.cpp).
    static void Configure(CLtoMxBase& core, const test::CoreSettings& settings);

  private:
    static std::optional<std::wstring> Copy(BSTR text) {
        if (!text) {
            return std::nullopt;
        }
        return std::wstring(text, SysStringLen(text));
    }
};

}  // namespace ttmx
