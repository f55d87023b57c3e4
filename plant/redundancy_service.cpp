/*
 * Keeps the master and standby states of host pairs current and passes them on to watching clients
 * and to the hosts themselves. One thread per host turns its health stream into Report calls;
 * Report updates the arbiter under m_mutex, collects what has to be sent, and sends it after
 * letting the lock go. Because sending happens outside the lock, deliveries can overtake one
 * another, so states carry a version and role notices a stamp. Start opens the decisions after a
 * first look at the hosts, and Stop cancels the calls, ends the streams and joins the threads.
 */
#include "plant/redundancy_service.h"

#include <algorithm>
#include <optional>

#include "health.grpc.pb.h"
#include "plant/channel_settings.h"
#include "standins/program_text.h"

namespace ttmx::plant {
namespace {

using grpc::health::v1::HealthCheckResponse;

// Pause between two watches of a host that is not serving.
constexpr std::chrono::milliseconds kRewatchPause{20};

PairStates ToMessage(const PairStateValues& states) {
    PairStates message;
    message.set_state_pc1(states.pc1);
    message.set_state_pc2(states.pc2);
    return message;
}

// A held comkit::Mutex as the standard library's lockable, for the waits of a condition variable:
// the scope that waits holds the mutex through a MutexLock, the wait lets it go and takes it back.
class HeldMutex {
  public:
    explicit HeldMutex(comkit::Mutex& mutex) : m_mutex(mutex) {}
    // The thread safety analysis is off because each method changes the lock state on its own; the
    // enclosing MutexLock still does the final release.
    void lock() NO_THREAD_SAFETY_ANALYSIS { m_mutex.Lock(); }
    void unlock() NO_THREAD_SAFETY_ANALYSIS { m_mutex.Unlock(); }

  private:
    comkit::Mutex& m_mutex;
};

// A WatchPair call that is refused: ended with its status at once.
class Refusal final : public grpc::ServerWriteReactor<PairStates> {
  public:
    // Finishing in the constructor is allowed: gRPC holds the operation back until the handler has
    // returned the reactor. A refusal is not counted in m_streams, so it deletes itself without
    // going through Forget.
    explicit Refusal(const grpc::Status& status) { Finish(status); }
    void OnDone() override { delete this; }
};

const grpc::Status kWatcherGone(grpc::StatusCode::CANCELLED, "the watcher has gone");
const grpc::Status kServiceStops(grpc::StatusCode::UNAVAILABLE, "the redundancy service stops");

uint64_t WallClockNanoseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

// One WatchPair stream. It writes the newest states it was offered, one write at a time, and
// ends once asked and no write is in flight. It keeps itself alive until gRPC is done with it;
// the service and a delivery in progress hold it too.
// Lock: m_mutex guards everything below it; never held across StartWrite or Finish.
class RedundancyService::Watch final : public grpc::ServerWriteReactor<PairStates> {
  public:
    Watch(RedundancyService& service, size_t pair, std::string client)
        : m_service(service), m_pair(pair), m_client(std::move(client)) {}

    size_t Pair() const { return m_pair; }
    const std::string& Client() const { return m_client; }
    // The stream holds a reference to itself, a deliberate cycle that OnDone breaks. Without it,
    // Forget could destroy the object while gRPC is still calling it.
    void KeepAliveUntilDone(std::shared_ptr<Watch> self) { m_self = std::move(self); }

    // Writes `states` unless a newer version was offered already.
    void Offer(const PairStateValues& states, uint64_t version) EXCLUDES(m_mutex) {
        {
            comkit::MutexLock lock(m_mutex);
            // An equal version passes, which lets the first offer through while both are 0. An
            // older one is dropped: if a change offers version 5 before WatchPair offers its
            // snapshot of version 4, the 4 goes nowhere.
            if (version < m_version || m_ending) {
                return;
            }
            m_version = version;
            if (m_writing) {
                // Overwrites what was waiting: with version 5 in flight, offers of 6 and 7 leave
                // just 7 to be written next.
                m_pending = ToMessage(states);
                return;
            }
            // Set before the lock goes, so that an Offer or End arriving ahead of StartWrite
            // already sees a write in flight and leaves m_out and the finishing alone.
            m_writing = true;
            m_out = ToMessage(states);
        }
        StartWrite(&m_out);
    }

    // Ends the stream with `status` (the first one asked for) once no write is in flight.
    void End(const grpc::Status& status) EXCLUDES(m_mutex) {
        {
            comkit::MutexLock lock(m_mutex);
            if (m_ending) {
                return;
            }
            // From here on Offer starts nothing new, so no write can follow the Finish.
            m_ending = status;
            if (m_writing) {
                return;  // OnWriteDone finishes
            }
        }
        Finish(status);
    }

    // Goes on with the newest waiting states, finishes a stream that was asked to end, or falls
    // idle. Exactly one of End and OnWriteDone calls Finish: End does if it finds no write in
    // flight, otherwise this method does.
    void OnWriteDone(bool ok) override EXCLUDES(m_mutex) {
        std::optional<grpc::Status> finish;
        {
            comkit::MutexLock lock(m_mutex);
            // A failed write ends the stream, but a status that End has already recorded stays.
            if (!ok && !m_ending) {
                m_ending = kWatcherGone;
            }
            if (m_pending && !m_ending) {
                // m_writing stays true across this step, so an Offer that comes before the next
                // StartWrite goes to m_pending and does not touch m_out.
                m_out = std::move(*m_pending);
                m_pending.reset();
            } else {
                m_writing = false;
                m_pending.reset();
                if (!m_ending) {
                    return;  // nothing newer to write: idle until the next offer
                }
                finish = m_ending;
            }
        }
        if (finish) {
            Finish(*finish);
        } else {
            StartWrite(&m_out);
        }
    }

    void OnCancel() override { End(kWatcherGone); }

    void OnDone() override {
        // Forget comes first because it still needs this object's pair and client. Once it has
        // counted the stream out, the service's destructor may go ahead, so m_service is not used
        // after it.
        m_service.Forget(this);
        // Moved to a local so that the object dies at the end of the function and not in the
        // middle of an assignment to its own member.
        std::shared_ptr<Watch> self = std::move(m_self);  // the last reference may go here
    }

  private:
    RedundancyService& m_service;
    const size_t m_pair;
    const std::string m_client;
    std::shared_ptr<Watch> m_self;  // set once before gRPC sees the stream, dropped in OnDone

    comkit::Mutex m_mutex;
    uint64_t m_version GUARDED_BY(m_mutex) = 0;
    // True from the decision to write until OnWriteDone finds nothing more to send.
    bool m_writing GUARDED_BY(m_mutex) = false;
    PairStates m_out GUARDED_BY(m_mutex);  // written by gRPC while m_writing
    std::optional<PairStates> m_pending GUARDED_BY(m_mutex);
    // Empty while the stream is open; once set, it is never replaced.
    std::optional<grpc::Status> m_ending GUARDED_BY(m_mutex);
};

RedundancyService::RedundancyService(const standins::SimulatedPlant& plant, const AddressMap& addresses,
                                     WatchLimits limits)
    : m_limits(limits) {
    comkit::MutexLock lock(m_mutex);
    for (const standins::ServerRecord& server : plant.Servers()) {
        m_arbiter.AddPair(server.pc1, server.pc2);
        for (const std::wstring& host : {server.pc1, server.pc2}) {
            // A host without an address gets no entry, and so neither a watcher thread nor role
            // notices.
            if (auto address = addresses.HostAddress(host)) {
                Host& entry = m_hosts[*addresses.HostName(host)];
                entry.address = *address;
                entry.channel = MakeChannel(*address);
                entry.roles = HostRole::NewStub(entry.channel);
            }
        }
    }
    m_versions.assign(m_arbiter.Pairs().size(), 0);
    m_watchers.resize(m_arbiter.Pairs().size());
}

RedundancyService::~RedundancyService() {
    Stop();
    comkit::MutexLock lock(m_mutex);
    HeldMutex held(m_mutex);
    // Stop has ended the streams, but gRPC may still hold them, and TellRole callbacks use this
    // object. Both counters must reach zero before the members go; the deadline on each role call
    // bounds that part of the wait.
    m_changed.wait(held, [this]() NO_THREAD_SAFETY_ANALYSIS { return m_streams == 0 && m_roleCalls == 0; });
}

// Runs once, before Stop. The watcher threads fill m_claims and the arbiter while this thread
// waits, and no roles are sent until the first decision is made here.
void RedundancyService::Start() {
    for (const auto& [host, entry] : m_hosts) {
        m_threads.emplace_back(&RedundancyService::WatchHost, this, host);
    }
    std::vector<RoleToTell> roles;
    {
        comkit::MutexLock lock(m_mutex);
        HeldMutex held(m_mutex);
        // Each thread asks for the former role before it opens the health watch, so a host that
        // has reported has its claim, if it gave one, in m_claims. A host that stays down does not
        // report, and the wait then lasts the whole grace.
        m_changed.wait_for(held, kStartUpGrace,
                           [this]() NO_THREAD_SAFETY_ANALYSIS { return m_arbiter.AllReported() || m_stopping; });
        // Of each pair, the serving host that was told master last.
        for (const PairArbiter::Pair& pair : m_arbiter.Pairs()) {
            const std::wstring* former = nullptr;
            uint64_t newest = 0;
            for (const std::wstring* host : {&pair.pc1, &pair.pc2}) {
                auto claim = m_claims.find(*host);
                // With both hosts serving and claiming master, stamps 10 and 20 pick the second;
                // equal stamps keep PC1. The test for no former yet lets a claim with stamp 0
                // count.
                if (claim != m_claims.end() && claim->second.role() == ROLE_MASTER && m_arbiter.Serving(*host) &&
                    (!former || claim->second.stamp() > newest)) {
                    former = host;
                    newest = claim->second.stamp();
                }
            }
            if (former) {
                m_arbiter.SetFormerMaster(*former);
            }
        }
        // Comes after the former masters are set, so that the first decision can take them into
        // account.
        m_arbiter.StartDeciding();
        for (size_t pair = 0; pair < m_versions.size(); ++pair) {
            // Moves the version from 0 to 1, so a snapshot taken before the decision ranks below
            // one taken after it.
            ++m_versions[pair];
            CollectRoles(pair, &roles);
        }
    }
    m_changed.notify_all();
    Tell(roles);
}

// May be called again, as the destructor does: the threads are gone by then and End ignores a
// second request.
void RedundancyService::Stop() {
    std::vector<std::shared_ptr<Watch>> watches;
    {
        comkit::MutexLock lock(m_mutex);
        // Set under the same lock as the cancelling: a call is either in m_calls and cancelled
        // here, or OpenCall refuses it afterwards. WatchPair likewise either has its stream in
        // m_watchers already or refuses it.
        m_stopping = true;
        for (auto& [host, context] : m_calls) {
            context->TryCancel();
        }
        for (const auto& clients : m_watchers) {
            for (const auto& [client, streams] : clients) {
                // Copies the references because End must run without m_mutex: a finished stream
                // comes back through Forget, which takes that lock and changes these containers.
                watches.insert(watches.end(), streams.begin(), streams.end());
            }
        }
    }
    m_changed.notify_all();
    for (const std::shared_ptr<Watch>& watch : watches) {
        watch->End(kServiceStops);
    }
    // Joined without the lock, since the threads need it to get out of their loops.
    for (std::thread& thread : m_threads) {
        thread.join();
    }
    m_threads.clear();
}

size_t RedundancyService::WatchStreams() const {
    comkit::MutexLock lock(m_mutex);
    return m_streams;
}

bool RedundancyService::OpenCall(const std::wstring& host, grpc::ClientContext* context) {
    comkit::MutexLock lock(m_mutex);
    if (m_stopping) {
        return false;
    }
    m_calls[host] = context;  // so that Stop can cancel it
    return true;
}

void RedundancyService::AskFormerRole(const std::wstring& host) {
    grpc::ClientContext context;
    if (!OpenCall(host, &context)) {
        return;
    }
    // A host that is not up yet may still come within the grace: wait for its connection.
    context.set_wait_for_ready(true);
    // A host that is down uses up the whole grace here, and its health watch opens only after
    // that.
    context.set_deadline(std::chrono::system_clock::now() + kStartUpGrace);
    RoleNotice notice;
    const grpc::Status status = m_hosts.at(host).roles->AskRole(&context, RoleQuestion(), &notice);
    comkit::MutexLock lock(m_mutex);
    // Must happen before the context goes out of scope, because Stop cancels through the pointer
    // kept in m_calls. The same holds in WatchHost.
    m_calls.erase(host);
    if (status.ok()) {
        // A failed call leaves no claim, which Start treats as a host with nothing to say.
        m_claims[host] = notice;
    }
}

// Body of a host's thread. It watches until the stream breaks, reports the host down, pauses and
// watches again; OpenCall returning false is the one way out.
void RedundancyService::WatchHost(const std::wstring& host) {
    AskFormerRole(host);
    auto stub = grpc::health::v1::Health::NewStub(m_hosts.at(host).channel);
    for (;;) {
        // A new context for each round, since gRPC does not allow one to be used for a second
        // call.
        grpc::ClientContext context;
        if (!OpenCall(host, &context)) {
            return;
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
        // A broken stream says nothing about the host by itself, so the host is put down as not
        // serving until a later stream reports otherwise.
        Report(host, false);
        comkit::MutexLock lock(m_mutex);
        m_calls.erase(host);
        HeldMutex held(m_mutex);
        // Waits on the condition and not in a plain sleep, so that Stop cuts the pause short.
        // Other notifications only recheck the predicate.
        m_changed.wait_for(held, kRewatchPause, [this]() NO_THREAD_SAFETY_ANALYSIS { return m_stopping; });
    }
}

void RedundancyService::Report(const std::wstring& host, bool serving) {
    std::vector<Delivery> deliveries;
    std::vector<RoleToTell> roles;
    {
        comkit::MutexLock lock(m_mutex);
        if (m_stopping) {
            // The watches end because the service does: what they last said still holds, and
            // watchers must not hear that every host is down.
            return;
        }
        // Has to be read before SetServing, which overwrites the old answer.
        const bool cameUp = serving && !m_arbiter.Serving(host);
        const std::vector<size_t> changed = m_arbiter.SetServing(host, serving);
        // Before Start has decided, a report is only recorded; the notification below lets Start
        // check whether every host has been heard.
        if (m_arbiter.Deciding()) {
            CollectChange(changed, cameUp ? host : std::wstring(), &deliveries, &roles);
        }
    }
    m_changed.notify_all();
    Deliver(deliveries);
    Tell(roles);
}

void RedundancyService::CollectChange(const std::vector<size_t>& pairs, const std::wstring& cameUp,
                                      std::vector<Delivery>* deliveries, std::vector<RoleToTell>* roles) {
    for (size_t pair : pairs) {
        // Raised under the lock together with the change of states, so that a higher version means
        // newer states even when two threads deliver in the opposite order.
        const uint64_t version = ++m_versions[pair];
        const PairStateValues& states = m_arbiter.Pairs()[pair].states;
        // Round by round: the first stream of every client, then the second of every client, ...
        size_t most = 0;
        for (const auto& [client, streams] : m_watchers[pair]) {
            most = std::max(most, streams.size());
        }
        // With three streams for client A and one for client B, the order is A1, B1, A2, A3.
        for (size_t round = 0; round < most; ++round) {
            for (const auto& [client, streams] : m_watchers[pair]) {
                if (round < streams.size()) {
                    deliveries->push_back({streams[round], states, version});
                }
            }
        }
        CollectRoles(pair, roles);
    }
    // A notice already collected for the host is enough. Otherwise its role is collected from
    // every pair it belongs to, although those pairs did not change.
    if (!cameUp.empty() && std::none_of(roles->begin(), roles->end(), [&](const RoleToTell& role) {
            return standins::SameName(role.host, cameUp);
        })) {
        for (size_t pair = 0; pair < m_arbiter.Pairs().size(); ++pair) {
            const PairArbiter::Pair& p = m_arbiter.Pairs()[pair];
            if (standins::SameName(p.pc1, cameUp) || standins::SameName(p.pc2, cameUp)) {
                CollectRoles(pair, roles);
            }
        }
    }
}

void RedundancyService::CollectRoles(size_t pair, std::vector<RoleToTell>* roles) {
    const PairArbiter::Pair& p = m_arbiter.Pairs()[pair];
    // Stamps keep rising even if the clock is set back: after 1000, a clock reading of 900 gives
    // 1001. Both hosts of the pair get the same stamp.
    m_lastStamp = std::max(m_lastStamp + 1, WallClockNanoseconds());
    for (const auto& [host, state] : {std::pair(&p.pc1, p.states.pc1), std::pair(&p.pc2, p.states.pc2)}) {
        // A host that is down hears nothing; it is told when it serves again.
        if (!host->empty() && state != kPlantDown && m_hosts.count(*host)) {
            roles->push_back({*host, state == kPlantMaster ? ROLE_MASTER : ROLE_STANDBY, m_lastStamp});
        }
    }
}

void RedundancyService::Deliver(const std::vector<Delivery>& deliveries) {
    for (const Delivery& delivery : deliveries) {
        delivery.watch->Offer(delivery.states, delivery.version);
    }
}

void RedundancyService::Tell(const std::vector<RoleToTell>& roles) {
    // Each notice is one asynchronous call: a host that does not answer holds up nothing.
    struct Call {
        grpc::ClientContext context;
        RoleNotice request;
        RoleNotice reply;
    };
    for (const RoleToTell& role : roles) {
        {
            comkit::MutexLock lock(m_mutex);
            if (m_stopping) {
                // Once the service stops, the remaining notices are dropped.
                return;
            }
            // Counted before the call starts, so that the destructor cannot miss it.
            ++m_roleCalls;
        }
        // The context and messages must outlive this function, so they live on the heap until the
        // callback deletes them.
        auto* call = new Call;
        call->context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
        call->request.set_role(role.role);
        call->request.set_stamp(role.stamp);
        m_hosts.at(role.host).roles->async()->TellRole(&call->context, &call->request, &call->reply,
                                                       [this, call](grpc::Status) {
                                                           delete call;
                                                           {
                                                               comkit::MutexLock lock(m_mutex);
                                                               --m_roleCalls;
                                                           }
                                                           m_changed.notify_all();
                                                       });
    }
}

grpc::ServerWriteReactor<PairStates>* RedundancyService::WatchPair(grpc::CallbackServerContext* context,
                                                                   const HostPair* request) {
    const std::wstring pc1 = standins::FromUtf8(request->pc1());
    const std::wstring pc2 = standins::FromUtf8(request->pc2());
    std::string client = context->peer();
    std::shared_ptr<Watch> watch;
    PairStateValues states;
    uint64_t version = 0;
    {
        comkit::MutexLock lock(m_mutex);
        if (m_stopping) {
            return new Refusal(kServiceStops);
        }
        const long pair = m_arbiter.Find(pc1, pc2);
        if (pair < 0) {
            return new Refusal(grpc::Status(grpc::StatusCode::NOT_FOUND, "no such host pair"));
        }
        // A reference into the map, used only while the lock is held. With perClient at 2, a
        // client's third stream finds 2 here and is refused.
        size_t& held = m_clientStreams[client];
        if (held >= m_limits.perClient) {
            return new Refusal(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                            "this client holds " + std::to_string(held) +
                                                " watch streams, the most one client may"));
        }
        if (m_streams >= m_limits.total) {
            return new Refusal(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                            "the redundancy service holds " + std::to_string(m_streams) +
                                                " watch streams, the most it takes"));
        }
        watch = std::make_shared<Watch>(*this, static_cast<size_t>(pair), client);
        watch->KeepAliveUntilDone(watch);
        m_watchers[pair][client].push_back(watch);
        ++held;
        ++m_streams;
        // The snapshot is taken under the lock that registers the stream, so no change falls
        // between them: later ones are delivered to the stream, and the version sorts out which
        // offer is newer.
        states = m_arbiter.Pairs()[pair].states;
        version = m_versions[pair];
    }
    watch->Offer(states, version);
    // A plain pointer is enough, as the stream's reference to itself lasts until OnDone.
    return watch.get();
}

void RedundancyService::Forget(Watch* watch) {
    {
        comkit::MutexLock lock(m_mutex);
        auto& clients = m_watchers[watch->Pair()];
        auto found = clients.find(watch->Client());
        if (found != clients.end()) {
            auto& streams = found->second;
            auto held = std::find_if(streams.begin(), streams.end(),
                                     [watch](const std::shared_ptr<Watch>& stream) { return stream.get() == watch; });
            if (held != streams.end()) {
                streams.erase(held);
            }
            if (streams.empty()) {
                // Empty entries are removed here and below so that the maps do not grow with every
                // connection that has come and gone.
                clients.erase(found);
            }
        }
        if (--m_clientStreams[watch->Client()] == 0) {
            m_clientStreams.erase(watch->Client());
        }
        --m_streams;
    }
    m_changed.notify_all();
}

grpc::ServerUnaryReactor* RedundancyService::QueryPair(grpc::CallbackServerContext* context,
                                                       const HostPair* request, PairStates* reply) {
    grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
    grpc::Status status = grpc::Status::OK;
    {
        comkit::MutexLock lock(m_mutex);
        // The order of the names matters: a pair asked for the wrong way round is not found.
        const long pair = m_arbiter.Find(standins::FromUtf8(request->pc1()), standins::FromUtf8(request->pc2()));
        if (pair < 0) {
            status = grpc::Status(grpc::StatusCode::NOT_FOUND, "no such host pair");
        } else {
            *reply = ToMessage(m_arbiter.Pairs()[pair].states);
        }
    }
    // Finished after the lock is released, with the reply already filled in.
    reactor->Finish(status);
    return reactor;
}

}  // namespace ttmx::plant
