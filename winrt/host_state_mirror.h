// HostStateMirror: a client process's copy of the hosts' states that the redundancy service's
// process keeps, in the client's own plant. The service pushes each change (a host up or down,
// and how often it went down); pushes of one host may arrive out of order, on any thread, and
// the client also asks for every host once when it subscribes. A host's states form one sequence
//   up, 0 downs -> down, 1 down -> up, 1 down -> down, 2 downs -> ...
// so a state is newer when it lies further along it; older and equal states are ignored. A
// newer state whose down count lies ahead replays the downs missed in between, so a generic
// proxy connected before any of them sees its connection lost. An unknown host is added.
//
// Thread safety: Apply may be called from any thread at once; m_mutex makes each comparison and
// its change one step. Lock order: m_mutex before the plant's own lock.
#pragma once

#include <memory>
#include <string_view>

#include "comkit/mutex.h"
#include "platform/win32.h"
#include "standins/simulated_plant.h"

namespace ttmx::winrt {

class HostStateMirror {
  public:
    explicit HostStateMirror(std::shared_ptr<standins::SimulatedPlant> plant) : m_plant(std::move(plant)) {}

    // Takes the service's state of `host` into the plant when it is newer than the plant's;
    // whether it was.
    bool Apply(std::wstring_view host, bool up, LONG downCount) EXCLUDES(m_mutex);

  private:
    comkit::Mutex m_mutex;  // guards the comparison with the plant's state and the change after it
    const std::shared_ptr<standins::SimulatedPlant> m_plant;
};

}  // namespace ttmx::winrt
