// Connections kept ready to the hosts that stand by, so that the proxy made when a standby becomes
// master finds its connection made: a switch-over then waits for no TCP connect and no HTTP/2
// handshake, only for the proxy's own calls.
//
// Behaviour:
//  - Keep(address): the redundancy service reports the host at `address` serving as standby. A
//    spare channel to it is made and starts connecting; one that is ready or connecting stays,
//    one gone idle (its connection lost) is asked to connect again, and one waiting out the
//    reconnect backoff after a failed attempt is replaced by a new channel, which tries at once:
//    the service has just seen the host serve.
//  - Drop(address): the host is reported down; its spare goes, so nothing keeps reconnecting to a
//    host that is not there. A host reported master keeps its spare until a proxy takes it (the
//    report comes before the callers that make the proxy).
//  - TakeReady(address): the spare, if it is ready, handed over to the caller (a proxy, which then
//    owns that connection as it would own one it made); null otherwise, and the caller connects
//    as before. A ready spare says nothing about the host beyond "connected": whether it serves,
//    and which server, the proxy still asks over it.
// Nothing here decides whether a host is up or down; that stays with the redundancy service and
// the proxy's own connection.
//
// Threads: none of its own; gRPC makes the connections. Any thread may call.
// Lock: m_mutex guards the spares; a leaf lock. A channel is made and asked to connect under it
// (neither waits); channels that go are released after it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "comkit/mutex.h"

namespace ttmx::plant {

class SpareConnections {
  public:
    SpareConnections() = default;
    SpareConnections(const SpareConnections&) = delete;
    SpareConnections& operator=(const SpareConnections&) = delete;

    void Keep(const std::string& address) EXCLUDES(m_mutex);
    void Drop(const std::string& address) EXCLUDES(m_mutex);
    std::shared_ptr<grpc::Channel> TakeReady(const std::string& address) EXCLUDES(m_mutex);

    // Whether a spare to `address` is held, and whether it is ready; for tests.
    bool Holds(const std::string& address) const EXCLUDES(m_mutex);
    bool Ready(const std::string& address) const EXCLUDES(m_mutex);

  private:
    mutable comkit::Mutex m_mutex;
    std::map<std::string, std::shared_ptr<grpc::Channel>> m_spares GUARDED_BY(m_mutex);  // by address
};

}  // namespace ttmx::plant
