// One program of the plant started as a child process, and ended by its own PID: the launcher's
// work for the programs that run a plant themselves (the end-to-end test, the benchmarks).
//
// The destructor kills a child that still runs (SIGKILL) and reaps it, so nothing started here
// outlives its owner. A signal can never reach another process than the child: a child that ended
// keeps its PID (as a zombie) until it is reaped here, and the PID is forgotten when it is.
// Not synchronised: one thread owns a ChildProcess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace ttmx::plant {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `arguments` (argv[1..]); its standard output and error go to
    // `logFile` (appended) when given. False with the reason in *error when it cannot start.
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& logFile, std::string* error);

    pid_t Pid() const { return m_pid; }
    bool IsRunning() const { return m_pid > 0; }
    // Sends `signal` to the child; false when it is not running.
    bool Signal(int signal) const;
    // Waits up to `timeout` for the child to end and reaps it; true when it has ended.
    bool WaitForExit(std::chrono::milliseconds timeout);
    // SIGTERM, up to `grace` for the child to end, then SIGKILL; the child is reaped.
    void Stop(std::chrono::milliseconds grace);
    // SIGKILL and reap.
    void Kill();

  private:
    pid_t m_pid = 0;
};

}  // namespace ttmx::plant
