// The plant's redundancy state service: watches every host's tag server (a health watch stream
// per host; a stream that ends, because the process died or keepalive found the peer silent,
// marks the host not serving until a new stream says otherwise), decides per pair which host is
// master (plant/pair_arbiter.h) and streams every change to every watcher of the pair.
//
// Restarts: every role it decides is told to the host (plant/host_role.h), which remembers it.
// On Start the service first asks each host what it was told last, so that a service started
// again keeps each pair's master where its predecessor left it (of two hosts that both say
// master, the one told later). A host that does not answer within kStartUpGrace counts as having
// nothing to say; its pair is then decided afresh (the first host that serves).
//
// Watchers: WatchPair streams run on gRPC's callback API, so any number of them is served by
// gRPC's own bounded pool of threads; none holds a thread while it waits for a change. A change is
// handed to the pair's streams one client after another (the first stream of every client, then
// the second of every client, ...), so a client holding many streams delays no other client's
// first one. Each stream has at most one write in flight and keeps only the newest states while
// it does: a watcher that does not read costs one message, however many changes it misses. A
// client (one connection, as gRPC names its peer) may hold WatchLimits::perClient streams and the
// service WatchLimits::total; a stream beyond them ends at once with RESOURCE_EXHAUSTED and a
// message saying which limit.
//
// Threads: one watcher thread per host, started by Start() and stopped and joined by Stop() (or
// the destructor). Stop() also ends every WatchPair stream. The server the service is registered
// with must be shut down before the service is destroyed: the destructor waits until gRPC has
// let go of every stream.
// Lock: m_mutex guards the arbiter, the hosts' claims, the streams and the counters; it is a leaf
// lock, never held while a stream is written or ended or a host is called. Each stream's own
// lock (RedundancyService::Watch) is never held across a call into gRPC either.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "comkit/mutex.h"
#include "plant/address_map.h"
#include "plant/pair_arbiter.h"
#include "redundancy.grpc.pb.h"
#include "standins/names.h"
#include "standins/simulated_plant.h"

namespace ttmx::plant {

// How long Start() waits for the first word of every host before it decides without it.
inline constexpr std::chrono::milliseconds kStartUpGrace{2000};

struct WatchLimits {
    size_t perClient = 1000;  // streams of one connection (the component holds one per pair)
    size_t total = 50000;     // streams of all clients together
};

class RedundancyService final : public Redundancy::CallbackService {
  public:
    // Every server of the plant is a pair to decide (a single host is a pair without PC2).
    RedundancyService(const standins::SimulatedPlant& plant, const AddressMap& addresses, WatchLimits limits = {});
    ~RedundancyService() override;
    RedundancyService(const RedundancyService&) = delete;
    RedundancyService& operator=(const RedundancyService&) = delete;

    // Starts the watches and returns once every host has been seen (serving or not) or
    // kStartUpGrace has passed; only then are the first masters chosen.
    void Start();
    void Stop();

    grpc::ServerWriteReactor<PairStates>* WatchPair(grpc::CallbackServerContext* context,
                                                    const HostPair* request) override;
    grpc::ServerUnaryReactor* QueryPair(grpc::CallbackServerContext* context, const HostPair* request,
                                        PairStates* reply) override;

    // Open WatchPair streams, for the status and for tests.
    size_t WatchStreams() const;

  private:
    class Watch;
    struct Host {
        std::string address;
        std::shared_ptr<grpc::Channel> channel;
        std::unique_ptr<HostRole::Stub> roles;
    };
    // A role to tell a host, decided under m_mutex and told after it is released.
    struct RoleToTell {
        std::wstring host;
        Role role;
        uint64_t stamp;
    };
    // A pair's states for its streams, and their version (newer versions replace older ones).
    struct Delivery {
        std::shared_ptr<Watch> watch;
        PairStateValues states;
        uint64_t version;
    };

    // Records the host's call about to be made; false when the service stops.
    bool OpenCall(const std::wstring& host, grpc::ClientContext* context) EXCLUDES(m_mutex);
    void WatchHost(const std::wstring& host);
    void AskFormerRole(const std::wstring& host);
    void Report(const std::wstring& host, bool serving);
    // Under m_mutex: the deliveries and role notices that the change of `pairs` calls for (and the
    // role of `cameUp`, a host that serves again and may have forgotten it).
    void CollectChange(const std::vector<size_t>& pairs, const std::wstring& cameUp,
                       std::vector<Delivery>* deliveries, std::vector<RoleToTell>* roles) REQUIRES(m_mutex);
    void CollectRoles(size_t pair, std::vector<RoleToTell>* roles) REQUIRES(m_mutex);
    static void Deliver(const std::vector<Delivery>& deliveries);
    void Tell(const std::vector<RoleToTell>& roles) EXCLUDES(m_mutex);
    void Forget(Watch* watch) EXCLUDES(m_mutex);

    const WatchLimits m_limits;
    std::map<std::wstring, Host, standins::NameLess> m_hosts;  // set in the constructor, then read only

    mutable comkit::Mutex m_mutex;
    std::condition_variable_any m_changed;  // with m_mutex: a host reported, a stream or a role call ended, or stopping
    PairArbiter m_arbiter GUARDED_BY(m_mutex);
    std::vector<uint64_t> m_versions GUARDED_BY(m_mutex);  // per pair: changes of its states
    std::map<std::wstring, RoleNotice, standins::NameLess> m_claims GUARDED_BY(m_mutex);  // what hosts said at start
    uint64_t m_lastStamp GUARDED_BY(m_mutex) = 0;
    // Per pair, per client: the open streams, in the order they came.
    std::vector<std::map<std::string, std::vector<std::shared_ptr<Watch>>>> m_watchers GUARDED_BY(m_mutex);
    std::map<std::string, size_t> m_clientStreams GUARDED_BY(m_mutex);
    size_t m_streams GUARDED_BY(m_mutex) = 0;
    size_t m_roleCalls GUARDED_BY(m_mutex) = 0;  // TellRole calls in flight
    bool m_stopping GUARDED_BY(m_mutex) = false;
    std::map<std::wstring, grpc::ClientContext*, standins::NameLess> m_calls GUARDED_BY(m_mutex);  // each host's open call
    std::vector<std::thread> m_threads;  // started and joined by the thread that calls Start and Stop
};

}  // namespace ttmx::plant
