/*
 * Holds a plant in memory, its hosts, servers and tags, and lets several threads query and change
 * it. One mutex guards all of this state; methods ending in Locked expect the caller to hold it,
 * and since std::mutex is not recursive, a method that locks must not be called while it is held.
 * Queries return copies, so results stay usable after the lock is gone, and m_copies tallies the
 * larger ones. m_serversOfHost is a reverse index that must change together with m_servers. The
 * gates let one thread hold others up at a host until it is opened.
 */
#include "standins/simulated_plant.h"

#include "comkit/variant.h"

namespace ttmx::standins {

// --- Hosts ----------------------------------------------------------------------------------

SimulatedPlant::Host& SimulatedPlant::HostLocked(std::wstring_view host) {
    auto it = m_hosts.find(host);
    // An unknown host is created here with its default state, so callers that must not add hosts
    // use find on the map instead.
    if (it == m_hosts.end()) {
        it = m_hosts.emplace(std::wstring(host), Host{}).first;
    }
    return it->second;
}

void SimulatedPlant::AddHost(std::wstring_view host, bool up) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Host& known = HostLocked(host);
    // Only a change from up to down counts. For a host that is up, the calls down, down, up, down
    // add two.
    if (known.up && !up) {
        ++known.downCount;
    }
    known.up = up;
}

bool SimulatedPlant::HasHost(std::wstring_view host) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hosts.find(host) != m_hosts.end();
}

bool SimulatedPlant::IsHostUp(std::wstring_view host) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_hosts.find(host);
    // An unknown host reads as down; HasHost tells the two cases apart.
    return it != m_hosts.end() && it->second.up;
}

void SimulatedPlant::SetHostUp(std::wstring_view host, bool up) {
    // AddHost takes the lock itself, so it must not be held here. An unknown host is added by this
    // call.
    AddHost(host, up);
}

LONG SimulatedPlant::HostDownCount(std::wstring_view host) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_hosts.find(host);
    return it == m_hosts.end() ? 0 : it->second.downCount;
}

std::vector<std::wstring> SimulatedPlant::Hosts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> names;
    for (const auto& [name, host] : m_hosts) {
        names.push_back(name);
    }
    m_copies.names += names.size();
    return names;
}

void SimulatedPlant::CloseGate(std::wstring_view host) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Closing the gate of an unknown host adds the host, so a gate can be shut before any server
    // names it.
    HostLocked(host).gateClosed = true;
}

void SimulatedPlant::OpenGate(std::wstring_view host) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_hosts.find(host);
        if (it == m_hosts.end()) {
            return;
        }
        it->second.gateClosed = false;
    }
    // Notifying after the inner block has released the mutex lets the woken threads take it at
    // once.
    m_gateChanged.notify_all();
}

void SimulatedPlant::PassGate(std::wstring_view host) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = m_hosts.find(host);
    // An open gate, or a host that is not known, lets the caller through without waiting.
    if (it == m_hosts.end() || !it->second.gateClosed) {
        return;
    }
    // Map nodes are stable, and hosts are never removed, so the reference outlives the wait.
    Host& gated = it->second;
    // The count rises under the lock, and wait releases that lock only as it starts waiting. A
    // thread that sees the new count therefore knows this one is already held at the gate.
    ++gated.gateWaiters;
    m_gateChanged.notify_all();
    // One condition variable serves all hosts and also WaitForGateWaiters, so a wake-up may be
    // meant for someone else; hence the predicate here and notify_all elsewhere. If the gate is
    // closed again before this thread gets the lock, it goes on waiting.
    m_gateChanged.wait(lock, [&gated] { return !gated.gateClosed; });
    --gated.gateWaiters;
    m_gateChanged.notify_all();
}

size_t SimulatedPlant::WaitersAtGate(std::wstring_view host) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_hosts.find(host);
    return it == m_hosts.end() ? 0 : it->second.gateWaiters;
}

void SimulatedPlant::WaitForGateWaiters(std::wstring_view host, size_t count) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The host is looked up again at each wake-up, so it need not exist when the wait begins.
    // There is no timeout: the call blocks until enough threads are at the gate.
    m_gateChanged.wait(lock, [&] {
        auto it = m_hosts.find(host);
        return it != m_hosts.end() && it->second.gateWaiters >= count;
    });
}

void SimulatedPlant::CountConnectionAttempt(std::wstring_view host) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_hosts.find(host);
    // Attempts on an unknown host are dropped rather than adding the host.
    if (it != m_hosts.end()) {
        ++it->second.connectionAttempts;
    }
}

LONG SimulatedPlant::ConnectionAttempts(std::wstring_view host) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_hosts.find(host);
    return it == m_hosts.end() ? 0 : it->second.connectionAttempts;
}

// --- Servers --------------------------------------------------------------------------------

ServerRecord* SimulatedPlant::ServerLocked(std::wstring_view name) {
    auto it = m_servers.find(name);
    // The pointer is good only under the lock and while the entry stays, since AddServer and
    // RemoveServer erase entries.
    return it == m_servers.end() ? nullptr : &it->second;
}

const ServerRecord* SimulatedPlant::ServerLocked(std::wstring_view name) const {
    auto it = m_servers.find(name);
    return it == m_servers.end() ? nullptr : &it->second;
}

TagRecord* SimulatedPlant::TagLocked(std::wstring_view server, std::wstring_view tag) {
    ServerRecord* found = ServerLocked(server);
    if (!found) {
        return nullptr;
    }
    auto it = found->tags.find(std::wstring(tag));
    return it == found->tags.end() ? nullptr : &it->second;
}

const TagRecord* SimulatedPlant::TagLocked(std::wstring_view server, std::wstring_view tag) const {
    // The cast is sound because the non-const overload merely looks up. If it ever created missing
    // tags, const queries would change the plant.
    return const_cast<SimulatedPlant*>(this)->TagLocked(server, tag);
}

void SimulatedPlant::AddServer(std::wstring_view name, std::wstring_view pc1, std::wstring_view pc2) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ServerRecord record;
    record.name = name;
    record.pc1 = pc1;
    record.pc2 = pc2;
    auto existing = m_servers.find(name);
    if (existing != m_servers.end()) {
        // A server added again replaces the old record with its tags, areas, types and tag states.
        // The old hosts leave the index before the new ones enter; in the reverse order, a server
        // that keeps its host PC1 would lose its new entry for PC1.
        IndexHostsLocked(existing->second, false);
        m_servers.erase(existing);
    }
    IndexHostsLocked(record, true);
    // The index was filled first because the record is moved from here. The key is still copied
    // intact, as a pair builds its first member before its second.
    m_servers.emplace(record.name, std::move(record));
    for (std::wstring_view host : {pc1, pc2}) {
        if (!host.empty()) {
            // Adds the host if it is missing; a known one keeps its up state, gate and counts.
            HostLocked(host);
        }
    }
}

bool SimulatedPlant::RemoveServer(std::wstring_view name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_servers.find(name);
    if (it == m_servers.end()) {
        return false;
    }
    // Must come before the erase, since it reads the hosts from the record. The hosts themselves
    // stay in the plant.
    IndexHostsLocked(it->second, false);
    m_servers.erase(it);
    return true;
}

void SimulatedPlant::IndexHostsLocked(const ServerRecord& server, bool add) {
    for (const std::wstring& host : {server.pc1, server.pc2}) {
        if (host.empty()) {
            continue;
        }
        if (add) {
            // A set holds the names, so a server with the same host in both places is entered
            // once. On removal the second pass then finds nothing to erase, which is harmless.
            m_serversOfHost[host].insert(server.name);
        } else if (auto found = m_serversOfHost.find(host); found != m_serversOfHost.end()) {
            found->second.erase(server.name);
            // No empty set may stay behind, because ServerOnHost dereferences begin() without a
            // check.
            if (found->second.empty()) {
                m_serversOfHost.erase(found);
            }
        }
    }
}

std::vector<ServerRecord> SimulatedPlant::Servers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ServerRecord> servers;
    for (const auto& [name, server] : m_servers) {
        servers.push_back(server);
        // A full copy includes the tags: two servers with three tags each add 2 to servers and 6
        // to tags.
        ++m_copies.servers;
        m_copies.tags += server.tags.size();
    }
    return servers;
}

std::optional<ServerRecord> SimulatedPlant::Server(std::wstring_view name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const ServerRecord* server = ServerLocked(name);
    if (!server) {
        return std::nullopt;
    }
    ++m_copies.servers;
    m_copies.tags += server->tags.size();
    return *server;
}

std::optional<ServerHosts> SimulatedPlant::HostsOf(std::wstring_view name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const ServerRecord* server = ServerLocked(name);
    if (!server) {
        return std::nullopt;
    }
    // Copies three strings and no tags, so it is cheaper than Server and is left out of the tally.
    return ServerHosts{server->name, server->pc1, server->pc2};
}

std::optional<std::wstring> SimulatedPlant::ServerOnHost(std::wstring_view host) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_serversOfHost.find(host);
    if (found == m_serversOfHost.end()) {
        return std::nullopt;
    }
    return *found->second.begin();  // the first by name, as the servers are kept
}

bool SimulatedPlant::SetTag(std::wstring_view server, std::wstring_view tag, const TagRecord& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ServerRecord* found = ServerLocked(server);
    if (!found) {
        return false;
    }
    // Replaces the whole record, properties included, whereas SetTagValue leaves everything but
    // the value as it was.
    found->tags.insert_or_assign(std::wstring(tag), record);
    return true;
}

bool SimulatedPlant::SetTagValue(std::wstring_view server, std::wstring_view tag, const VARIANT& value) {
    // The value is copied before locking, so a failed copy returns false with the plant untouched
    // and the lock is not held during that copy.
    comkit::CComVariant copy;
    if (FAILED(comkit::CopyVariant(copy.put(), value))) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    TagRecord* found = TagLocked(server, tag);
    if (!found) {
        return false;
    }
    found->value = copy;
    return true;
}

bool SimulatedPlant::AddProperty(std::wstring_view server, std::wstring_view tag, std::wstring_view property,
                                 const VARIANT& value) {
    comkit::CComVariant copy;
    if (FAILED(comkit::CopyVariant(copy.put(), value))) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    TagRecord* found = TagLocked(server, tag);
    if (!found) {
        return false;
    }
    // Appended without a search: adding the same name twice keeps both entries in the order of the
    // calls.
    found->properties.emplace_back(std::wstring(property), copy);
    return true;
}

bool SimulatedPlant::AddAreaPrefix(std::wstring_view server, std::wstring_view prefix) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ServerRecord* found = ServerLocked(server);
    if (!found) {
        return false;
    }
    found->areaPrefixes.emplace_back(prefix);
    return true;
}

bool SimulatedPlant::AddType(std::wstring_view server, std::wstring_view type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ServerRecord* found = ServerLocked(server);
    if (!found) {
        return false;
    }
    found->types.emplace_back(type);
    return true;
}

bool SimulatedPlant::AddTagState(std::wstring_view server, LONG id, std::wstring_view name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ServerRecord* found = ServerLocked(server);
    if (!found) {
        return false;
    }
    // Ids are not compared with those already there, so a repeated id gives a second entry.
    found->tagStates.push_back(TagStateDefinition{id, std::wstring(name)});
    return true;
}

std::optional<TagRecord> SimulatedPlant::Tag(std::wstring_view server, std::wstring_view tag) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const TagRecord* found = TagLocked(server, tag);
    if (!found) {
        return std::nullopt;
    }
    ++m_copies.tags;
    // The returned copy is made before the lock guard is destroyed, so no other thread can change
    // the record halfway.
    return *found;
}

std::vector<std::wstring> SimulatedPlant::TagNames(std::wstring_view server) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> names;
    // An unknown server gives an empty list, just like a server without tags.
    if (const ServerRecord* found = ServerLocked(server)) {
        for (const auto& [name, tag] : found->tags) {
            names.push_back(name);
        }
    }
    m_copies.names += names.size();
    return names;
}

PlantCopies SimulatedPlant::CopiesHandedOut() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_copies;
}

}  // namespace ttmx::standins
