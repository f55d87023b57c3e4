// The stand-in runtime's share in one client process, inside Oltrix50.dll: the service objects
// (standins/standin_objects.h) over the installed plant file, with "this computer" as the
// installation names it. Made on the first call of the library's functions or of its
// DllGetClassObject, and pointed into the runtime library's settings then (own prefix: the local
// tag-table server's name; the distributed configuration object).
//
// What this process learns from the redundancy service's process (the runtime's control), which
// calls this process's events object (subscribed once, when the runtime is made):
//  - every host's state (up or down, how often it went down): asked for once after subscribing,
//    then each change on the control's call (HostStateMirror), so hosts taken down there are seen
//    here before that call returns, and a generic proxy's reads stay in this process;
//  - package changes: the server is taken out of (or put back into) the plant and the loaded
//    packages, and the association's sinks are notified (kProjectChangePackages,
//    kPackageChangeShortSettle) on the control's call.
// The process holds one connection to the control, for the subscription only, made from the
// multi-threaded apartment whatever the first caller's apartment is (see ConnectToService), so
// the control's calls never wait for an apartment's message loop. When the service cannot be
// reached the plant stays as it is.
//
// Lifetime: one per process, never destroyed: the system and its objects may hold the services
// until the process ends, after COM has been shut down. Thread safety: free-threaded.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "comkit/mutex.h"
#include "standins/names.h"
#include "standins/standin_objects.h"
#include "winrt/host_state_mirror.h"
#include "winrt/standin_runtime.h"

namespace ttmx::winrt {

class ClientRuntime {
  public:
    // The process's runtime; null when nothing is installed or the plant file cannot be read.
    static ClientRuntime* Instance();

    // The class object of one of the runtime's in-process classes; CLASS_E_CLASSNOTAVAILABLE
    // for any other class.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);

    const standins::StandinObjects& Objects() const { return m_objects; }

    // Takes the package of `server` out of the plant, or puts it back from the plant file, and
    // notifies the association's sinks; no change and no notification when it is so already.
    void ChangePackage(std::wstring_view server, bool loaded) EXCLUDES(m_packagesMutex);
    // Takes the service's state of a host into the plant, unless it is older than the plant's.
    void ChangeHostState(std::wstring_view host, bool up, LONG downCount);

  private:
    ClientRuntime() = default;
    HRESULT Make(const Installation& installation);
    void ConnectToService();
    void SubscribeToService() EXCLUDES(m_packagesMutex);

    Installation m_installation;
    standins::StandinObjects m_objects;
    std::unique_ptr<HostStateMirror> m_hostStates;  // set by Make
    // Guards m_unloaded and the plant's servers' coming and going (not the plant's own reads);
    // never held while the association's sinks are called. Taken before the plant's own lock.
    comkit::Mutex m_packagesMutex;
    std::set<std::wstring, standins::NameLess> m_unloaded GUARDED_BY(m_packagesMutex);
};

}  // namespace ttmx::winrt
