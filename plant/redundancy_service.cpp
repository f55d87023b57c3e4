/*
 * Turns the health streams of the plant's hosts into pair states and passes these on to remote
 * callers. Each watcher thread runs WatchHost, which feeds what it sees through Report into the
 * arbiter. When a report matters, Report raises m_changes and wakes m_changed, on which Start and
 * the WatchPair streams wait. Start has to run before states are decided, and Stop ends the
 * watchers and streams through the same condition variable.
 */
#include "plant/redundancy_service.h"

#include "health.grpc.pb.h"
#include "host/host_text.h"
#include "plant/channel_settings.h"

namespace ttmx::plant {
namespace {

using grpc::health::v1::HealthCheckResponse;

// Pause between two watches of a host that is not serving.
constexpr std::chrono::milliseconds kRewatchPause{20};
// How often a WatchPair stream looks whether its caller has gone.
constexpr std::chrono::milliseconds kCancelPoll{100};

PairStates ToMessage(const PairStateValues& states) {
    PairStates message;
    message.set_state_pc1(states.pc1);
    message.set_state_pc2(states.pc2);
    return message;
}

}  // namespace

// Hosts are keyed by the address map's own spelling of the name, and emplace keeps the first
// entry, so a host that belongs to two pairs still gets one watcher. A name without an address
// gets none.
RedundancyService::RedundancyService(const standins::SimulatedPlant& plant, const AddressMap& addresses) {
    for (const standins::ServerRecord& server : plant.Servers()) {
        m_arbiter.AddPair(server.pc1, server.pc2);
        for (const std::wstring& host : {server.pc1, server.pc2}) {
            if (auto address = addresses.HostAddress(host)) {
                m_hostAddresses.emplace(*addresses.HostName(host), *address);
            }
        }
    }
}

RedundancyService::~RedundancyService() {
    Stop();
}

void RedundancyService::Start() {
    for (const auto& [host, address] : m_hostAddresses) {
        m_threads.emplace_back(&RedundancyService::WatchHost, this, host, address);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait gives up m_mutex, which the watchers need to report.
    m_changed.wait_for(lock, kStartUpGrace, [this] { return m_arbiter.AllReported() || m_stopping; });
    m_arbiter.StartDeciding();
    // Streams compare states only after the counter has moved, so the first decision must move it
    // too.
    ++m_changes;
    lock.unlock();
    m_changed.notify_all();
}

void RedundancyService::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Flag and cancellation share one lock hold: a watcher has either registered its context
        // and is cancelled here, or sees m_stopping before it registers.
        for (auto& [host, context] : m_watches) {
            context->TryCancel();
        }
    }
    m_changed.notify_all();
    // Joined without the lock, since ending watchers still take it in Report. A second Stop finds
    // no threads left.
    for (std::thread& thread : m_threads) {
        thread.join();
    }
    m_threads.clear();
}

void RedundancyService::WatchHost(std::wstring host, std::string address) {
    auto channel = MakeChannel(address);
    auto stub = grpc::health::v1::Health::NewStub(channel);
    for (;;) {
        // A gRPC client context serves one call only, so each turn makes a new one. Its address
        // stays in m_watches until the erase below, before the context is destroyed.
        grpc::ClientContext context;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                return;
            }
            m_watches[host] = &context;
        }
        // Waits for the host to connect (a host that is down is watched until it returns), so
        // connection attempts are not abandoned by calls that fail at once.
        context.set_wait_for_ready(true);
        grpc::health::v1::HealthCheckRequest request;
        auto reader = stub->Watch(&context, request);
        HealthCheckResponse response;
        while (reader->Read(&response)) {
            Report(host, response.status() == HealthCheckResponse::SERVING);
        }
        reader->Finish();
        Report(host, false);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_watches.erase(host);
        m_changed.wait_for(lock, kRewatchPause, [this] { return m_stopping; });
    }
}

void RedundancyService::Report(const std::wstring& host, bool serving) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Before deciding starts, even a report that changes no pair must wake Start, which waits
        // for AllReported.
        if (m_arbiter.SetServing(host, serving).empty() && m_arbiter.Deciding()) {
            return;
        }
        ++m_changes;
    }
    m_changed.notify_all();
}

grpc::Status RedundancyService::WatchPair(grpc::ServerContext* context, const HostPair* request,
                                          grpc::ServerWriter<PairStates>* writer) {
    const std::wstring pc1 = host::FromUtf8(request->pc1());
    const std::wstring pc2 = host::FromUtf8(request->pc2());
    std::unique_lock<std::mutex> lock(m_mutex);
    const long pair = m_arbiter.Find(pc1, pc2);
    if (pair < 0) {
        return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such host pair");
    }
    // Counter and states are taken under one lock, so a change made during the Write below still
    // shows as a different counter.
    unsigned long seen = m_changes;
    PairStateValues states = m_arbiter.Pairs()[pair].states;
    for (;;) {
        lock.unlock();
        if (!writer->Write(ToMessage(states))) {
            return grpc::Status(grpc::StatusCode::CANCELLED, "the watcher has gone");
        }
        lock.lock();
        for (;;) {
            if (m_stopping) {
                return grpc::Status(grpc::StatusCode::UNAVAILABLE, "the redundancy service stops");
            }
            if (context->IsCancelled()) {
                return grpc::Status(grpc::StatusCode::CANCELLED, "the watcher has gone");
            }
            // A slow watcher gets only the newest states: if the counter goes from 5 to 8 during
            // one Write, there is one comparison, and nothing is sent if the pair is back where it
            // was.
            if (m_changes != seen) {
                seen = m_changes;
                if (!(m_arbiter.Pairs()[pair].states == states)) {
                    states = m_arbiter.Pairs()[pair].states;
                    break;
                }
            }
            // Nothing notifies m_changed when a caller cancels, so the timeout bounds how late
            // that is noticed.
            m_changed.wait_for(lock, kCancelPoll);
        }
    }
}

grpc::Status RedundancyService::QueryPair(grpc::ServerContext*, const HostPair* request, PairStates* reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const long pair = m_arbiter.Find(host::FromUtf8(request->pc1()), host::FromUtf8(request->pc2()));
    if (pair < 0) {
        return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such host pair");
    }
    *reply = ToMessage(m_arbiter.Pairs()[pair].states);
    return grpc::Status::OK;
}

}  // namespace ttmx::plant
