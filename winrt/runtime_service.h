// The redundancy service's process of the stand-in runtime: the redundancy state service that
// the component asks out of process, and the runtime's control through which a script, a test or
// a command line switches pairs over, takes hosts down or up and loads or unloads packages.
//
// RuntimeService keeps the plant's hosts and the pairs' masters (PairStates), publishes every
// host's state into the redundancy state service (FakeRedundancyState) and, after each change,
// notifies the watchers of every pair that changed. Package changes go to every subscribed
// client process (IStandinRuntimeEvents); a subscriber whose call fails is dropped.
//
// Windows only. Thread safety: every method may be called from any thread; m_mutex guards the
// states and the subscribers and is never held while a watcher or a subscriber is called, so a
// control call that notifies other processes holds nothing while they run.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "comkit/com_ptr.h"
#include "standins/fake_redundancy_state.h"
#include "standins/object_ptr.h"
#include "standins/simulated_plant.h"
#include "winrt/pair_states.h"
#include "winrt/standin_runtime.h"

namespace ttmx::winrt {

class RuntimeService {
  public:
    static HRESULT Create(std::shared_ptr<standins::SimulatedPlant> plant,
                          std::unique_ptr<RuntimeService>* out);

    standins::ObjectOf<standins::FakeRedundancyState>& Redundancy() const { return *m_redundancy.Get(); }

    HRESULT SwitchOver(std::wstring_view server, std::wstring* master);
    void SetHostUp(std::wstring_view host, bool up);
    void HostState(std::wstring_view host, bool* up, LONG* downCount) const;
    HRESULT Master(std::wstring_view server, std::wstring* host) const;
    // E_INVALIDARG for a server the plant does not know.
    HRESULT SetPackageLoaded(std::wstring_view server, bool loaded);
    // *unloaded: the packages unloaded so far.
    LONG Subscribe(IStandinRuntimeEvents* events, std::vector<std::wstring>* unloaded);
    HRESULT Unsubscribe(LONG cookie);

  private:
    explicit RuntimeService(std::shared_ptr<standins::SimulatedPlant> plant);
    void PublishStatesLocked();
    void NotifyWatchers(const std::vector<HostPair>& pairs);

    std::shared_ptr<standins::SimulatedPlant> m_plant;
    standins::ObjectPtr<standins::FakeRedundancyState> m_redundancy;
    mutable std::mutex m_mutex;
    PairStates m_pairs;                                                    // guarded by m_mutex
    std::map<LONG, comkit::CComPtr<IStandinRuntimeEvents>> m_subscribers;  // guarded by m_mutex
    std::set<std::wstring, standins::NameLess> m_unloaded;                 // guarded by m_mutex
    LONG m_nextCookie = 1;                                                 // guarded by m_mutex
};

// The control object over a service; `stop` is set by Shutdown. Its IDispatch answers from the
// control's type library, resource kControlTypeLibraryResource of the program.
HRESULT CreateRuntimeControl(RuntimeService* service, HANDLE stop, REFIID riid, void** ppv);

}  // namespace ttmx::winrt
