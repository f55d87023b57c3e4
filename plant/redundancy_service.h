// The plant's redundancy state service: watches every host's tag server (a health watch stream
// per host; a stream that ends, because the process died or keepalive found the peer silent,
// marks the host not serving until a new stream says otherwise), decides per pair which host is
// master (plant/pair_arbiter.h) and streams every change to every watcher of the pair.
//
// Threads: one watcher thread per host, started by Start() and stopped and joined by Stop() (or
// the destructor), which also ends every WatchPair stream. gRPC runs WatchPair and QueryPair on
// its own threads.
// Lock: m_mutex guards the arbiter, the change counter and the watchers' call contexts; it is a
// leaf lock, never held while a stream is read or written.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "plant/address_map.h"
#include "plant/pair_arbiter.h"
#include "redundancy.grpc.pb.h"
#include "standins/simulated_plant.h"

namespace ttmx::plant {

// How long Start() waits for the first word of every host before it decides without it.
inline constexpr std::chrono::milliseconds kStartUpGrace{2000};

class RedundancyService final : public Redundancy::Service {
  public:
    // Every server of the plant is a pair to decide (a single host is a pair without PC2).
    RedundancyService(const standins::SimulatedPlant& plant, const AddressMap& addresses);
    ~RedundancyService() override;
    RedundancyService(const RedundancyService&) = delete;
    RedundancyService& operator=(const RedundancyService&) = delete;

    // Starts the watches and returns once every host has been seen (serving or not) or
    // kStartUpGrace has passed; only then are the first masters chosen.
    void Start();
    void Stop();

    grpc::Status WatchPair(grpc::ServerContext* context, const HostPair* request,
                           grpc::ServerWriter<PairStates>* writer) override;
    grpc::Status QueryPair(grpc::ServerContext* context, const HostPair* request, PairStates* reply) override;

  private:
    void WatchHost(std::wstring host, std::string address);
    void Report(const std::wstring& host, bool serving);

    std::map<std::wstring, std::string> m_hostAddresses;  // set in the constructor, then read only

    std::mutex m_mutex;
    std::condition_variable m_changed;                       // with m_mutex: a pair changed, or stopping
    PairArbiter m_arbiter;                                   // guarded by m_mutex
    unsigned long m_changes = 0;                             // guarded by m_mutex
    bool m_stopping = false;                                 // guarded by m_mutex
    std::map<std::wstring, grpc::ClientContext*> m_watches;  // guarded by m_mutex: each host's open watch
    std::vector<std::thread> m_threads;  // started and joined by the thread that calls Start and Stop
};

}  // namespace ttmx::plant
