/*
 * Runs one program through posix_spawn and follows it by a single PID, where 0 means there is no
 * child to signal or reap. Start sets the PID; WaitForExit and Kill put it back to 0 once the
 * child is gone, so a number the system may reuse is not signalled later. Stop joins the two:
 * SIGTERM, a bounded wait, then Kill. Starting again, move assignment and destruction go through
 * Kill first, so the PID of a running child is not overwritten.
 */
#include "plant/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace ttmx::plant {

ChildProcess::~ChildProcess() {
    Kill();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(std::exchange(other.m_pid, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        Kill();
        m_pid = std::exchange(other.m_pid, 0);
    }
    return *this;
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& logFile, std::string* error) {
    Kill();
    std::vector<char*> argv;
    // The pointers borrow the callers' strings, which outlive the spawn call; the list must end
    // with a null pointer.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!logFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // File actions run in the order they were added, so standard output is already the log
        // when standard error is made a copy of it.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // The child starts with no signal blocked, whatever this thread blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so the message is made from the result and not
    // from errno.
    if (result != 0) {
        *error = "cannot start " + program + ": " + std::strerror(result);
        return false;
    }
    m_pid = pid;
    return true;
}

bool ChildProcess::Signal(int signal) const {
    // The check matters because kill with PID 0 would signal the caller's whole process group.
    return m_pid > 0 && ::kill(m_pid, signal) == 0;
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as ended.
        if (ended == m_pid || (ended < 0 && errno == ECHILD)) {
            m_pid = 0;
            return true;
        }
        // The deadline is tested after waitpid, so a timeout of zero still looks at the child
        // once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (m_pid <= 0) {
        return;
    }
    Signal(SIGTERM);
    if (!WaitForExit(grace)) {
        Kill();
    }
}

void ChildProcess::Kill() {
    if (m_pid <= 0) {
        return;
    }
    Signal(SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = 0;
}

}  // namespace ttmx::plant
