// For tests and benchmarks only: a caller that reads the answering host of one prefix through the
// component and, right after each call, the same tag straight from the host's tag server over
// gRPC. The direct call is the yardstick of the machine: a loaded machine slows both alike, while
// a component that makes the call wait for something slows only the first. So the component's
// share of a call (the time through the component over the time of the direct call, summed over a
// window) tells the component's own rate apart from the machine's.
//
// Threads: the caller's thread is started by the constructor and stopped and joined by Stop() or
// the destructor. m_mutex guards the calls; a leaf lock, not held during a call.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comkit/mutex.h"
#include "plant/remote_component.h"

namespace ttmx::test {

class PairedCaller {
  public:
    using Clock = std::chrono::steady_clock;

    struct Call {
        Clock::time_point began;  // the call through the component was made
        Clock::time_point at;     // and answered
        HRESULT hr;
        std::wstring host;         // who answered it
        Clock::duration direct{};  // the same read made directly, right after it
        bool directAnswered = false;
    };

    // Reads `prefix`'s answering host through `component` and the tag of `server` directly from
    // the tag server at `address` ("a.b.c.d:port"), in turn, until stopped.
    PairedCaller(plant::RemoteComponent& component, std::wstring prefix, const std::string& server,
                 const std::string& address);
    ~PairedCaller();
    PairedCaller(const PairedCaller&) = delete;
    PairedCaller& operator=(const PairedCaller&) = delete;

    void Stop();
    std::vector<Call> Calls() const;
    // Over the calls answered in [from, to) both ways: the time through the component over the
    // time of the direct reads; 0 when there were none.
    double ComponentShare(Clock::time_point from, Clock::time_point to) const;

  private:
    void Run(std::wstring prefix, std::string server, std::string address);

    plant::RemoteComponent& m_component;
    std::atomic<bool> m_stop{false};
    mutable comkit::Mutex m_mutex;
    std::vector<Call> m_calls;  // guarded by m_mutex
    std::thread m_thread;
};

}  // namespace ttmx::test
