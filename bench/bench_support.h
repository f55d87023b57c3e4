// Shared pieces of the benchmarks.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace ttmx::bench {

// Standard error goes to /dev/null while it lives: trace writes stay real, the terminal stays quiet.
class QuietStderr {
  public:
    QuietStderr() : m_saved(dup(2)) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr() {
        dup2(m_saved, 2);
        close(m_saved);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int m_saved;
};

// Polls `done` every millisecond (fine enough for the switch-over figures) until it holds or `limit`
// has passed; false when it never held.
template <class Done>
bool PollUntil(Done done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ttmx::bench
