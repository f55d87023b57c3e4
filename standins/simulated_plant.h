// The simulated plant behind the stand-in services: host computers and the runtime servers that
// run on them, with their tag data. The tag-table server stand-ins answer from it, the generic
// proxy stand-in connects to its hosts, the multi-client information stand-in lists its servers.
//
// Thread safety: every method may be called from any thread at once; each takes the plant's own
// lock for its duration and returns copies, never references into the plant. The only blocking
// method is PassGate(), which waits (without the lock) while a host's gate is closed.
//
// Host and server names are compared without the case of their letters; tag names exactly.
// Tag values are plain data (numbers, strings, arrays): they are copied under the plant's lock,
// so a value holding an interface would be AddRef'd there.
//
// Plant files describe a plant as text (standins/plant_file.h).
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "comkit/variant.h"
#include "platform/win32.h"
#include "standins/names.h"
#include "standins/text.h"

namespace ttmx::standins {

// Quality of a tag whose value is good.
inline constexpr LONG kQualityGood = 192;

struct TagRecord {
    comkit::CComVariant value;
    LONG quality = kQualityGood;
    DATE timeStamp = 0;
    std::wstring unit;
    // Properties in the order they were added: name, value.
    std::vector<std::pair<std::wstring, comkit::CComVariant>> properties;
    // Identifier of the tag's current state (one of the server's tag states).
    LONG state = 0;
};

struct TagStateDefinition {
    LONG id = 0;
    std::wstring name;
};

struct ServerRecord {
    std::wstring name;  // without "::"
    std::wstring pc1;
    std::wstring pc2;  // empty for a single server
    std::map<std::wstring, TagRecord> tags;
    std::vector<std::wstring> areaPrefixes;
    std::vector<std::wstring> types;
    std::vector<TagStateDefinition> tagStates;
};

// Test-only: how many server records, tags and names the plant has handed out as copies (a
// server's copy counts its tags too), so that a test can tell what a caller took without timing it.
struct PlantCopies {
    size_t servers = 0;
    size_t tags = 0;
    size_t names = 0;  // of hosts (Hosts) and of tags (TagNames)
};

// A server's own spelling and its hosts, without its tags.
struct ServerHosts {
    std::wstring name;
    std::wstring pc1;
    std::wstring pc2;  // empty for a single server
};

class SimulatedPlant {
  public:
    SimulatedPlant() = default;
    SimulatedPlant(const SimulatedPlant&) = delete;
    SimulatedPlant& operator=(const SimulatedPlant&) = delete;

    // The default plant (default_plant.cpp): three servers, Plant7 on the redundant pair
    // PC7A/PC7B, Plant8 on PC8A/PC8B, and the single server Plant9 on PC9; every host up, every
    // gate open. Plant7 has the tags Motor1.Speed, Motor1.Current and Valve3.Open; Plant8
    // Boiler1.Pressure; Plant9 Tank1.Level and Pump2.Running.
    static std::shared_ptr<SimulatedPlant> MakeDefault();

    // --- Hosts ------------------------------------------------------------------------------
    // Adds a host, or changes the state of a known one.
    void AddHost(std::wstring_view host, bool up = true);
    bool HasHost(std::wstring_view host) const;
    // False for an unknown host. Setting an unknown host adds it.
    bool IsHostUp(std::wstring_view host) const;
    void SetHostUp(std::wstring_view host, bool up);
    // How often the host went from up to down; a connection made before is lost.
    LONG HostDownCount(std::wstring_view host) const;
    std::vector<std::wstring> Hosts() const;

    // A closed gate holds every PassGate() for that host until it is opened again.
    void CloseGate(std::wstring_view host);
    void OpenGate(std::wstring_view host);
    // Blocks while the host's gate is closed; returns at once for an open gate or unknown host.
    void PassGate(std::wstring_view host);
    // Number of threads now held at the host's gate.
    size_t WaitersAtGate(std::wstring_view host) const;
    // Blocks until at least `count` threads are held at the host's gate.
    void WaitForGateWaiters(std::wstring_view host, size_t count) const;

    // Connection attempts made to a host (counted by the generic proxy's Initialize).
    void CountConnectionAttempt(std::wstring_view host);
    LONG ConnectionAttempts(std::wstring_view host) const;

    // --- Servers ----------------------------------------------------------------------------
    // Adds a server (replacing one of the same name) and its hosts, which are added up unless known.
    void AddServer(std::wstring_view name, std::wstring_view pc1, std::wstring_view pc2 = {});
    bool RemoveServer(std::wstring_view name);
    // Copies of every server, in the order of their names.
    std::vector<ServerRecord> Servers() const;
    std::optional<ServerRecord> Server(std::wstring_view name) const;
    // The hosts of one server, found by name (without case) and copied alone: what a caller that
    // only routes needs, at the same cost on a plant of any size.
    std::optional<ServerHosts> HostsOf(std::wstring_view name) const;
    // The name of the server that runs on a host (as PC1 or PC2); none when no server does.
    std::optional<std::wstring> ServerOnHost(std::wstring_view host) const;

    // Each returns false when the server (or, for SetTagValue/AddProperty, the tag) is unknown.
    bool SetTag(std::wstring_view server, std::wstring_view tag, const TagRecord& record);
    bool SetTagValue(std::wstring_view server, std::wstring_view tag, const VARIANT& value);
    bool AddProperty(std::wstring_view server, std::wstring_view tag, std::wstring_view property,
                     const VARIANT& value);
    bool AddAreaPrefix(std::wstring_view server, std::wstring_view prefix);
    bool AddType(std::wstring_view server, std::wstring_view type);
    bool AddTagState(std::wstring_view server, LONG id, std::wstring_view name);

    std::optional<TagRecord> Tag(std::wstring_view server, std::wstring_view tag) const;
    std::vector<std::wstring> TagNames(std::wstring_view server) const;

    // Test-only: the copies handed out so far by Servers, Server, Tag, Hosts and TagNames.
    PlantCopies CopiesHandedOut() const;

  private:
    struct Host {
        bool up = true;
        LONG downCount = 0;
        bool gateClosed = false;
        size_t gateWaiters = 0;
        LONG connectionAttempts = 0;
    };

    // The *Locked helpers run with m_mutex held; what they return stays valid while it is held.
    Host& HostLocked(std::wstring_view host);
    ServerRecord* ServerLocked(std::wstring_view name);
    const ServerRecord* ServerLocked(std::wstring_view name) const;
    TagRecord* TagLocked(std::wstring_view server, std::wstring_view tag);
    const TagRecord* TagLocked(std::wstring_view server, std::wstring_view tag) const;
    // Adds or removes the server under each of its hosts in m_serversOfHost.
    void IndexHostsLocked(const ServerRecord& server, bool add);

    // Guards every member below: the plant's only lock, taken by each method for its duration
    // (released while PassGate waits).
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_gateChanged;             // with m_mutex: a gate or its waiters changed
    std::map<std::wstring, Host, NameLess> m_hosts;            // guarded by m_mutex
    std::map<std::wstring, ServerRecord, NameLess> m_servers;  // guarded by m_mutex
    // Guarded by m_mutex: each host's servers (as PC1 or PC2), kept with m_servers by
    // IndexHostsLocked, so that ServerOnHost costs the same on a plant of any size.
    std::map<std::wstring, std::set<std::wstring, NameLess>, NameLess> m_serversOfHost;
    mutable PlantCopies m_copies;  // guarded by m_mutex; test-only
};

}  // namespace ttmx::standins
