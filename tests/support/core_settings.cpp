#include "tests/support/core_settings.h"

#include "tests/support/core_test_peer.h"

#include <cwchar>

#include "comkit/com_ptr.h"
#include "comkit/critical_section.h"
#include "services/guids.h"
#include "services/tagtable.h"

namespace ttmx {

void CLtoMxBaseTestPeer::Configure(CLtoMxBase& core, const test::CoreSettings& settings) {
    // Taken here, so that neither the AddRef of the new service nor the Release of the old one
    // runs under the lock.
    comkit::CComPtr<IRedundancyState2> redundancyState(settings.redundancyState);
    comkit::StartupScope startup;  // before any other thread uses the core
    ServersLock lock(core.m_csServers);
    if (settings.name) {
        std::wcsncpy(core.m_wszName, settings.name, kCoreNameChars - 1);
        core.m_wszName[kCoreNameChars - 1] = L'\0';
    }
    if (settings.localServer) {
        core.m_clsidLocalServer.Set() = *settings.localServer;
    }
    if (settings.serverInterface) {
        core.m_iidServer.Set() = *settings.serverInterface;
    }
    if (settings.proxyProgId) {
        core.m_bstrProxyProgID.Set() = settings.proxyProgId;
    }
    if (settings.projectPath) {
        core.m_bstrProjectPath = settings.projectPath;
    }
    if (settings.ownPrefix) {
        core.m_bstrOwnPrefix = settings.ownPrefix;
    }
    if (settings.defaultServer) {
        core.m_bstrDefaultServer = settings.defaultServer;
    }
    if (settings.defaultServerKey) {
        core.m_bstrDefaultServerKey.Set() = settings.defaultServerKey;
    }
    if (settings.isClient) {
        core.m_bIsClient = *settings.isClient ? TRUE : FALSE;
    }
    if (settings.isMultiClient) {
        core.m_bIsMultiClient = *settings.isMultiClient ? TRUE : FALSE;
    }
    if (settings.localServerOnClients) {
        core.m_bLocalServerOnClients.Set() = *settings.localServerOnClients;
    }
    if (redundancyState) {
        core.m_spRedundancyState.Set().Swap(redundancyState);  // the old one is released after the lock
    }
}

namespace test {

void ConfigureCore(CLtoMxBase& core, const CoreSettings& settings) {
    CLtoMxBaseTestPeer::Configure(core, settings);
}

void EmptyServerTable(CLtoMxBase& core) {
    CLtoMxBase::ServerTable removed;
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(core));
    removed.swap(CLtoMxBaseTestPeer::Table(core));
    lock.Unlock();
}

CoreSettings MultiplexerSettings() {
    return CoreSettings{.localServer = CLSID_QvTTServer,
                        .serverInterface = IID_IQvTTForLTORTApplications,
                        .proxyProgId = kTagTableProxyProgId,
                        .projectPath = kTestProjectPath};
}

}  // namespace test
}  // namespace ttmx
