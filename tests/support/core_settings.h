// For tests and benchmarks: the one way to configure a routing core by hand instead of by
// start-up. ConfigureCore writes the settings a test gives and leaves the others as they are:
//   ConfigureCore(core, {.ownPrefix = L"Local::", .isClient = false});
// It holds m_csServers while it writes, as the core's contract asks for the settings that server
// selection reads (marked "guarded" below; the clang-tsa build checks it); the others are the
// core's start-up members, which a test sets before any other thread uses the core. No service
// is called under the lock.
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
    const wchar_t* name = kTestCoreName;        // m_wszName
    std::optional<CLSID> localServer;           // m_clsidLocalServer
    std::optional<IID> serverInterface;         // m_iidServer
    const wchar_t* proxyProgId = nullptr;       // m_bstrProxyProgID
    const wchar_t* projectPath = nullptr;       // m_bstrProjectPath, guarded
    const wchar_t* ownPrefix = nullptr;         // m_bstrOwnPrefix, guarded
    const wchar_t* defaultServer = nullptr;     // m_bstrDefaultServer, guarded
    const wchar_t* defaultServerKey = nullptr;  // m_bstrDefaultServerKey
    std::optional<bool> isClient;               // m_bIsClient, guarded
    std::optional<bool> isMultiClient;          // m_bIsMultiClient, guarded
    std::optional<bool> localServerOnClients;   // m_bLocalServerOnClients
    // m_spRedundancyState: a new reference, taken before the lock and the old one released after.
    IRedundancyState2* redundancyState = nullptr;
};

void ConfigureCore(CLtoMxBase& core, const CoreSettings& settings);

// Takes every entry out of the core's table under m_csServers and destroys them after it, as
// the core's own paths do (an entry ends its registration and releases its proxy).
void EmptyServerTable(CLtoMxBase& core);

// What start-up gives the core of a multiplexer object (local server class, server interface,
// proxy ProgID), with a project path so that no project lookup happens.
CoreSettings MultiplexerSettings();

}  // namespace ttmx::test
