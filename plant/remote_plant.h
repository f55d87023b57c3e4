// What the COM stand-ins over gRPC share within one process: the plant's address map, the spare
// connections to standby hosts (plant/spare_connections.h), and what they have done, for the
// host's status table and for tests that check nothing is left behind.
//
// Thread safety: free-threaded. m_mutex guards the per-server figures and the last error; it is a
// leaf lock. The counts of live objects are atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <string>

#include "comkit/mutex.h"
#include "plant/address_map.h"
#include "plant/spare_connections.h"
#include "standins/names.h"

namespace ttmx::plant {

class RemotePlant {
  public:
    explicit RemotePlant(AddressMap addresses) : m_addresses(std::move(addresses)) {}
    RemotePlant(const RemotePlant&) = delete;
    RemotePlant& operator=(const RemotePlant&) = delete;

    const AddressMap& Addresses() const { return m_addresses; }
    SpareConnections& Spares() { return m_spares; }

    struct ServerCalls {
        long answered = 0;      // answered by a tag server (whatever the tag table's result)
        long failed = 0;        // the call did not reach a tag server, or its reply was unusable
        std::wstring lastHost;  // the host that answered last
        long switchOvers = 0;   // answers by another host than the one before
        std::chrono::system_clock::time_point lastSwitchOver{};
    };
    // One call made to `server`: answered by `host`, or failed (empty host).
    void CountCall(const std::wstring& server, const std::wstring& host);
    std::map<std::wstring, ServerCalls, standins::NameLess> Calls() const;

    // Connected proxies per host (a proxy counts from its Initialize until its release).
    void CountConnected(const std::wstring& host, long change);
    std::map<std::wstring, long, standins::NameLess> ConnectedProxies() const;

    // The last failure of a transport or a reply, as text.
    void NoteError(const std::string& message);
    std::string LastError() const;

    // Live objects and threads of the stand-ins; all 0 once every object is released.
    std::atomic<long> proxies{0};
    std::atomic<long> connectedProxies{0};
    std::atomic<long> advisedSinks{0};
    std::atomic<long> watches{0};
    std::atomic<long> threads{0};
    // Every time a proxy's watcher woke up: at its start, and for each message of the host's health
    // stream. It sleeps otherwise (no timer), so the count does not grow while nothing changes.
    std::atomic<long> watcherWakeUps{0};
    // How each proxy's Initialize got its connection: over a spare that was ready, or by making
    // one and waiting for it.
    std::atomic<long> sparesTaken{0};
    std::atomic<long> connectionsMade{0};

  private:
    const AddressMap m_addresses;
    SpareConnections m_spares;
    mutable comkit::Mutex m_mutex;
    std::map<std::wstring, ServerCalls, standins::NameLess> m_calls GUARDED_BY(m_mutex);
    std::map<std::wstring, long, standins::NameLess> m_connected GUARDED_BY(m_mutex);
    std::string m_lastError GUARDED_BY(m_mutex);
};

// Counts a running thread of the stand-ins for its lifetime.
class CountedThread {
  public:
    explicit CountedThread(RemotePlant& plant) : m_plant(plant) { ++m_plant.threads; }
    ~CountedThread() { --m_plant.threads; }
    CountedThread(const CountedThread&) = delete;
    CountedThread& operator=(const CountedThread&) = delete;

  private:
    RemotePlant& m_plant;
};

}  // namespace ttmx::plant
