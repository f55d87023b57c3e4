// How the plant's programs are told to stop: SIGTERM or SIGINT, taken by sigwait on the main
// thread. Construct it before any thread starts (gRPC's threads inherit the blocked mask, so the
// signals reach only the waiting thread).
#pragma once

#include <signal.h>

namespace ttmx::plant {

class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGTERM);
        sigaddset(&m_signals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    }
    // Blocks until one of the signals arrives.
    void Wait() {
        int signal = 0;
        sigwait(&m_signals, &signal);
    }

  private:
    sigset_t m_signals;
};

}  // namespace ttmx::plant
