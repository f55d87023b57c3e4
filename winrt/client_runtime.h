// The stand-in runtime's share in one client process, inside Oltrix50.dll: the service objects
// (standins/standin_objects.h) over the installed plant file, with "this computer" as the
// installation names it. Made on the first call of the library's functions or of its
// DllGetClassObject, and pointed into the runtime library's settings then (own prefix: the local
// tag-table server's name; the distributed configuration object).
//
// What this process learns from the redundancy service's process (the runtime's control):
//  - a host's state, asked for before each generic proxy reads it (Initialize, CheckConnection),
//    so hosts taken down there are seen here;
//  - package changes: the control calls this process's events object, which takes the server out
//    of (or back into) the plant and the loaded packages and notifies the association's sinks
//    (kProjectChangePackages, kPackageChangeShortSettle) on the control's call.
// When the service cannot be reached the plant stays as it is.
//
// Lifetime: one per process, never destroyed: the system and its objects may hold the services
// until the process ends, after COM has been shut down. Thread safety: free-threaded.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "standins/names.h"
#include "standins/standin_objects.h"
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
    void ChangePackage(std::wstring_view server, bool loaded);

  private:
    ClientRuntime() = default;
    HRESULT Make(const Installation& installation);
    void RefreshHostState(std::wstring_view host);
    void SubscribeToPackageChanges();

    Installation m_installation;
    standins::StandinObjects m_objects;
    // Guards m_unloaded and the plant's servers' coming and going (not the plant's own reads);
    // never held while the association's sinks are called.
    std::mutex m_packagesMutex;
    std::set<std::wstring, standins::NameLess> m_unloaded;  // guarded by m_packagesMutex
};

}  // namespace ttmx::winrt
