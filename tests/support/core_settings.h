// For tests and benchmarks: the one way to configure a routing core by hand instead of by
// start-up. ConfigureCore writes the settings a test gives and leaves the others as they are:
//   ConfigureCore(core, {.ownPrefix = L"Local::", .isClient = false});
// The settings that server selection reads (project path, own prefix, default server and its key,
// the role flags) are guarded by m_csServers: ConfigureCore holds it while it writes them, so a
// test may also reconfigure a core that other threads use. No service is called under the lock.
#pragma once

#include <optional>

#include "core/lto_mx_base.h"
#include "standins/fake_project.h"

namespace ttmx::test {

// The multiplexer's name, with which every trace line of its core begins.
inline constexpr const wchar_t* kTestCoreName = L"TTMx";
// The project the stand-in project manager reports.
inline constexpr const wchar_t* kTestProjectPath = standins::kDefaultProjectFilePath;

// Strings and pointers left null, and optionals left empty, are not written. The name is the
// exception: it is kTestCoreName unless given (null keeps the core's).
struct CoreSettings {
    const wchar_t* name = kTestCoreName;
    std::optional<CLSID> localServer;      // m_clsidLocalServer
    std::optional<IID> serverInterface;    // m_iidServer
    const wchar_t* proxyProgId = nullptr;  // m_bstrProxyProgID
    // Under m_csServers:
    const wchar_t* projectPath = nullptr;       // m_bstrProjectPath
    const wchar_t* ownPrefix = nullptr;         // m_bstrOwnPrefix
    const wchar_t* defaultServer = nullptr;     // m_bstrDefaultServer
    const wchar_t* defaultServerKey = nullptr;  // m_bstrDefaultServerKey
    std::optional<bool> isClient;               // m_bIsClient
    std::optional<bool> isMultiClient;          // m_bIsMultiClient
    std::optional<bool> localServerOnClients;   // m_bLocalServerOnClients
    // m_spRedundancyState (a new reference, taken before the lock).
    IRedundancyState2* redundancyState = nullptr;
};

void ConfigureCore(CLtoMxBase& core, const CoreSettings& settings);

// What start-up gives the core of a multiplexer object (local server class, server interface,
// proxy ProgID), with a project path so that no project lookup happens.
CoreSettings MultiplexerSettings();

}  // namespace ttmx::test
