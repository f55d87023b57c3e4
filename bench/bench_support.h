// Shared pieces of the benchmarks.
#pragma once

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace ttmx::bench
