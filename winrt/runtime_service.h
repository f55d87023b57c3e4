// The redundancy service's process of the stand-in runtime: the redundancy state service that
// the component asks out of process, and the runtime's control through which a script, a test or
// a command line switches pairs over, takes hosts down or up and loads or unloads packages.
//
// RuntimeService keeps the plant's hosts and the pairs' masters (PairStates), publishes every
// host's state into the redundancy state service (FakeRedundancyState) and, after each change,
// notifies the watchers of every pair that changed. Package changes and the state of every host
// that is set go to every subscribed client process (IStandinRuntimeEvents) before the control's
// call returns; a subscriber whose call fails is dropped.
//
// Windows only. Thread safety: every method may be called from any thread; m_mutex guards the
// states and the subscribers and is never held while a watcher or a subscriber is called, so a
// control call that notifies other processes holds nothing while they run. Two calls at once may
// reach a subscriber in either order: a host's state carries its down count, which orders it.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "comkit/com_ptr.h"
#include "comkit/mutex.h"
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

    HRESULT SwitchOver(std::wstring_view server, std::wstring* master) EXCLUDES(m_mutex);
    void SetHostUp(std::wstring_view host, bool up) EXCLUDES(m_mutex);
    void HostState(std::wstring_view host, bool* up, LONG* downCount) const EXCLUDES(m_mutex);
    HRESULT Master(std::wstring_view server, std::wstring* host) const EXCLUDES(m_mutex);
    // E_INVALIDARG for a server the plant does not know.
    HRESULT SetPackageLoaded(std::wstring_view server, bool loaded) EXCLUDES(m_mutex);
    // *unloaded: the packages unloaded so far.
    LONG Subscribe(IStandinRuntimeEvents* events, std::vector<std::wstring>* unloaded) EXCLUDES(m_mutex);
    HRESULT Unsubscribe(LONG cookie) EXCLUDES(m_mutex);

  private:
    explicit RuntimeService(std::shared_ptr<standins::SimulatedPlant> plant);
    void PublishStatesLocked() REQUIRES(m_mutex);
    void NotifyWatchers(const std::vector<HostPair>& pairs);
    // Calls `call` on each subscriber, with no lock held; drops those whose call fails.
    template <class Call>
    void CallSubscribers(const Call& call) EXCLUDES(m_mutex);

    std::shared_ptr<standins::SimulatedPlant> m_plant;
    standins::ObjectPtr<standins::FakeRedundancyState> m_redundancy;
    mutable comkit::Mutex m_mutex;  // taken before the plant's own lock
    PairStates m_pairs GUARDED_BY(m_mutex);
    std::map<LONG, comkit::CComPtr<IStandinRuntimeEvents>> m_subscribers GUARDED_BY(m_mutex);
    std::set<std::wstring, standins::NameLess> m_unloaded GUARDED_BY(m_mutex);
    LONG m_nextCookie GUARDED_BY(m_mutex) = 1;
};

// The redundancy state service as the service's clients reach it: the service's own
// (Redundancy()), with each watcher's notifications made again while Wine refuses them for a
// moment (winrt/refused_call.h).
HRESULT CreateRedundancyFront(RuntimeService* service, REFIID riid, void** ppv);

// The control object over a service; `stop` is set by Shutdown. Its IDispatch answers from the
// control's type library, resource kControlTypeLibraryResource of the program.
HRESULT CreateRuntimeControl(RuntimeService* service, HANDLE stop, REFIID riid, void** ppv);

}  // namespace ttmx::winrt
