/*
 * Tallies calls per server, connected proxies per host and the latest error text under one mutex,
 * and hands readers copies taken under that lock, so a snapshot stays as it is while other threads
 * go on counting.
 */
#include "plant/remote_plant.h"

namespace ttmx::plant {

void RemotePlant::CountCall(const std::wstring& server, const std::wstring& host) {
    comkit::MutexLock lock(m_mutex);
    ServerCalls& calls = m_calls[server];
    if (host.empty()) {
        ++calls.failed;
    } else {
        ++calls.answered;
        // A failure leaves lastHost alone, so an answer from A, a failure and an answer from B
        // count one switch-over; a server's first answer counts none.
        if (!calls.lastHost.empty() && !standins::SameName(calls.lastHost, host)) {
            ++calls.switchOvers;
            calls.lastSwitchOver = std::chrono::system_clock::now();
        }
        calls.lastHost = host;
    }
}

std::map<std::wstring, RemotePlant::ServerCalls, standins::NameLess> RemotePlant::Calls() const {
    comkit::MutexLock lock(m_mutex);
    return m_calls;
}

void RemotePlant::CountConnected(const std::wstring& host, long change) {
    comkit::MutexLock lock(m_mutex);
    m_connected[host] += change;
}

std::map<std::wstring, long, standins::NameLess> RemotePlant::ConnectedProxies() const {
    comkit::MutexLock lock(m_mutex);
    return m_connected;
}

void RemotePlant::NoteError(const std::string& message) {
    comkit::MutexLock lock(m_mutex);
    m_lastError = message;
}

std::string RemotePlant::LastError() const {
    comkit::MutexLock lock(m_mutex);
    return m_lastError;
}

}  // namespace ttmx::plant
