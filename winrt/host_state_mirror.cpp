#include "winrt/host_state_mirror.h"

namespace ttmx::winrt {
namespace {

// Where a state lies in a host's sequence of states (see the header).
long long Position(bool up, LONG downCount) {
    return 2LL * downCount - (up ? 0 : 1);
}

}  // namespace

bool HostStateMirror::Apply(std::wstring_view host, bool up, LONG downCount) {
    comkit::MutexLock lock(m_mutex);
    standins::SimulatedPlant& plant = *m_plant;
    const bool known = plant.HasHost(host);
    if (known && Position(up, downCount) <= Position(plant.IsHostUp(host), plant.HostDownCount(host))) {
        return false;
    }
    // Each down missed here counts too, so a connection made before it is lost.
    while (plant.HostDownCount(host) < downCount) {
        plant.SetHostUp(host, true);
        plant.SetHostUp(host, false);
    }
    plant.SetHostUp(host, up);
    return true;
}

}  // namespace ttmx::winrt
