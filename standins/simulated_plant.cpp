#include "standins/simulated_plant.h"

#include <cwchar>

#include "comkit/variant.h"

namespace ttmx::standins {

// --- Hosts ----------------------------------------------------------------------------------

SimulatedPlant::Host& SimulatedPlant::HostLocked(std::wstring_view host) {
    auto it = m_hosts.find(host);
    if (it == m_hosts.end()) {
        it = m_hosts.emplace(std::wstring(host), Host{}).first;
    }
    return it->second;
}

void SimulatedPlant::AddHost(std::wstring_view host, bool up) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Host& known = HostLocked(host);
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
    return it != m_hosts.end() && it->second.up;
}

void SimulatedPlant::SetHostUp(std::wstring_view host, bool up) {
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
    return names;
}

void SimulatedPlant::CloseGate(std::wstring_view host) {
    std::lock_guard<std::mutex> lock(m_mutex);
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
    m_gateChanged.notify_all();
}

void SimulatedPlant::PassGate(std::wstring_view host) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = m_hosts.find(host);
    if (it == m_hosts.end() || !it->second.gateClosed) {
        return;
    }
    // Map nodes are stable, and hosts are never removed, so the reference outlives the wait.
    Host& gated = it->second;
    ++gated.gateWaiters;
    m_gateChanged.notify_all();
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
    m_gateChanged.wait(lock, [&] {
        auto it = m_hosts.find(host);
        return it != m_hosts.end() && it->second.gateWaiters >= count;
    });
}

void SimulatedPlant::CountConnectionAttempt(std::wstring_view host) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_hosts.find(host);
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
    return it == m_servers.end() ? nullptr : &it->second;
}

const ServerRecord* SimulatedPlant::ServerLocked(std::wstring_view name) const {
    auto it = m_servers.find(name);
    return it == m_servers.end() ? nullptr : &it->second;
}

void SimulatedPlant::AddServer(std::wstring_view name, std::wstring_view pc1, std::wstring_view pc2) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ServerRecord record;
    record.name = name;
    record.pc1 = pc1;
    record.pc2 = pc2;
    auto existing = m_servers.find(name);
    if (existing != m_servers.end()) {
        m_servers.erase(existing);
    }
    m_servers.emplace(record.name, std::move(record));
    for (std::wstring_view host : {pc1, pc2}) {
        if (!host.empty()) {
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
    m_servers.erase(it);
    return true;
}

std::vector<ServerRecord> SimulatedPlant::Servers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<ServerRecord> servers;
    for (const auto& [name, server] : m_servers) {
        servers.push_back(server);
    }
    return servers;
}

std::optional<ServerRecord> SimulatedPlant::Server(std::wstring_view name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const ServerRecord* server = ServerLocked(name);
    if (!server) {
        return std::nullopt;
    }
    return *server;
}

std::optional<std::wstring> SimulatedPlant::ServerOnHost(std::wstring_view host) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [name, server] : m_servers) {
        if (SameName(server.pc1, host) || (!server.pc2.empty() && SameName(server.pc2, host))) {
            return name;
        }
    }
    return std::nullopt;
}

bool SimulatedPlant::SetTag(std::wstring_view server, std::wstring_view tag, const TagRecord& record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ServerRecord* found = ServerLocked(server);
    if (!found) {
        return false;
    }
    found->tags.insert_or_assign(std::wstring(tag), record);
    return true;
}

bool SimulatedPlant::SetTagValue(std::wstring_view server, std::wstring_view tag, const VARIANT& value) {
    comkit::CComVariant copy;
    if (FAILED(comkit::CopyVariant(copy.put(), value))) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ServerRecord* found = ServerLocked(server);
    if (!found) {
        return false;
    }
    auto it = found->tags.find(std::wstring(tag));
    if (it == found->tags.end()) {
        return false;
    }
    it->second.value = copy;
    return true;
}

bool SimulatedPlant::AddProperty(std::wstring_view server, std::wstring_view tag, std::wstring_view property,
                                 const VARIANT& value) {
    comkit::CComVariant copy;
    if (FAILED(comkit::CopyVariant(copy.put(), value))) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    ServerRecord* found = ServerLocked(server);
    if (!found) {
        return false;
    }
    auto it = found->tags.find(std::wstring(tag));
    if (it == found->tags.end()) {
        return false;
    }
    it->second.properties.emplace_back(std::wstring(property), copy);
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
    found->tagStates.push_back(TagStateDefinition{id, std::wstring(name)});
    return true;
}

std::optional<TagRecord> SimulatedPlant::Tag(std::wstring_view server, std::wstring_view tag) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const ServerRecord* found = ServerLocked(server);
    if (!found) {
        return std::nullopt;
    }
    auto it = found->tags.find(std::wstring(tag));
    if (it == found->tags.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<std::wstring> SimulatedPlant::TagNames(std::wstring_view server) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> names;
    if (const ServerRecord* found = ServerLocked(server)) {
        for (const auto& [name, tag] : found->tags) {
            names.push_back(name);
        }
    }
    return names;
}

// --- The default plant ----------------------------------------------------------------------

namespace {

TagRecord MakeTag(comkit::CComVariant value, std::wstring_view unit, LONG state) {
    TagRecord tag;
    tag.value = std::move(value);
    tag.unit = unit;
    tag.state = state;
    tag.timeStamp = 45000.5;  // a fixed moment, so answers are reproducible
    return tag;
}

void AddStandardStates(SimulatedPlant& plant, std::wstring_view server) {
    plant.AddTagState(server, 0, L"Normal");
    plant.AddTagState(server, 1, L"Alarm");
    plant.AddTagState(server, 2, L"Disabled");
}

}  // namespace

std::shared_ptr<SimulatedPlant> SimulatedPlant::MakeDefault() {
    auto plant = std::make_shared<SimulatedPlant>();

    plant->AddServer(L"Plant7", L"PC7A", L"PC7B");
    plant->SetTag(L"Plant7", L"Motor1.Speed", MakeTag(comkit::CComVariant(1450.0), L"rpm", 0));
    plant->SetTag(L"Plant7", L"Motor1.Current", MakeTag(comkit::CComVariant(12.5), L"A", 0));
    plant->SetTag(L"Plant7", L"Valve3.Open", MakeTag(comkit::CComVariant(true), L"", 1));
    plant->AddProperty(L"Plant7", L"Motor1.Speed", L"Description",
                       comkit::CComVariant(L"Speed of motor 1").Get());
    plant->AddProperty(L"Plant7", L"Motor1.Speed", L"HighLimit", comkit::CComVariant(1500.0).Get());
    plant->AddProperty(L"Plant7", L"Motor1.Current", L"Description",
                       comkit::CComVariant(L"Current of motor 1").Get());
    plant->AddAreaPrefix(L"Plant7", L"Hall1");
    plant->AddAreaPrefix(L"Plant7", L"Hall2");
    plant->AddType(L"Plant7", L"Analog");
    plant->AddType(L"Plant7", L"Digital");
    AddStandardStates(*plant, L"Plant7");

    plant->AddServer(L"Plant8", L"PC8A", L"PC8B");
    plant->SetTag(L"Plant8", L"Boiler1.Pressure", MakeTag(comkit::CComVariant(8.2), L"bar", 0));
    plant->AddType(L"Plant8", L"Analog");
    plant->AddAreaPrefix(L"Plant8", L"BoilerHouse");
    AddStandardStates(*plant, L"Plant8");

    plant->AddServer(L"Plant9", L"PC9");
    plant->SetTag(L"Plant9", L"Tank1.Level", MakeTag(comkit::CComVariant(73.25), L"%", 0));
    plant->SetTag(L"Plant9", L"Pump2.Running", MakeTag(comkit::CComVariant(false), L"", 2));
    plant->AddProperty(L"Plant9", L"Tank1.Level", L"Description",
                       comkit::CComVariant(L"Level of tank 1").Get());
    plant->AddType(L"Plant9", L"Analog");
    plant->AddType(L"Plant9", L"Digital");
    plant->AddAreaPrefix(L"Plant9", L"Yard");
    AddStandardStates(*plant, L"Plant9");
    return plant;
}

// --- The plant file -------------------------------------------------------------------------

namespace {

// Splits a line into tokens; false on an unterminated quote. Blanks inside double quotes belong
// to the token ("" there is one quote); a '#' outside quotes ends the line.
bool Tokenize(std::wstring_view line, std::vector<std::wstring>* tokens) {
    auto isBlank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r'; };
    size_t i = 0;
    while (i < line.size()) {
        if (isBlank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == L'#') {
            break;
        }
        std::wstring token;
        bool quoted = false;
        for (; i < line.size() && (quoted || !isBlank(line[i])); ++i) {
            if (line[i] != L'"') {
                token += line[i];
            } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
                token += L'"';
                ++i;
            } else {
                quoted = !quoted;
            }
        }
        if (quoted) {
            return false;
        }
        tokens->push_back(std::move(token));
    }
    return true;
}

bool ParseLong(const std::wstring& text, LONG* value) {
    if (text.empty()) {
        return false;
    }
    wchar_t* end = nullptr;
    long parsed = std::wcstol(text.c_str(), &end, 10);
    if (*end != L'\0') {
        return false;
    }
    *value = static_cast<LONG>(parsed);
    return true;
}

bool ParseDouble(const std::wstring& text, double* value) {
    if (text.empty()) {
        return false;
    }
    wchar_t* end = nullptr;
    double parsed = std::wcstod(text.c_str(), &end);
    if (*end != L'\0') {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseValue(const std::wstring& text, comkit::CComVariant* value) {
    if (text == L"empty") {
        *value = comkit::CComVariant();
        return true;
    }
    const size_t colon = text.find(L':');
    if (colon == std::wstring::npos) {
        return false;
    }
    const std::wstring kind = text.substr(0, colon);
    const std::wstring rest = text.substr(colon + 1);
    if (kind == L"i4") {
        LONG number = 0;
        if (!ParseLong(rest, &number)) {
            return false;
        }
        *value = comkit::CComVariant(LONG{number});
        return true;
    }
    if (kind == L"r8") {
        double number = 0;
        if (!ParseDouble(rest, &number)) {
            return false;
        }
        *value = comkit::CComVariant(number);
        return true;
    }
    if (kind == L"bool") {
        if (rest != L"true" && rest != L"false") {
            return false;
        }
        *value = comkit::CComVariant(rest == L"true");
        return true;
    }
    if (kind == L"bstr") {
        *value = comkit::CComVariant(rest);
        return true;
    }
    return false;
}

class PlantFileReader {
  public:
    explicit PlantFileReader(SimulatedPlant& plant) : m_plant(plant) {}

    // Applies one statement; on failure returns the reason.
    std::wstring Apply(const std::vector<std::wstring>& t) {
        const std::wstring& keyword = t[0];
        if (keyword == L"host") {
            return Host(t);
        }
        if (keyword == L"server") {
            if (t.size() != 3 && t.size() != 4) {
                return L"server needs a name, PC1 and an optional PC2";
            }
            m_plant.AddServer(t[1], t[2], t.size() == 4 ? std::wstring_view(t[3]) : std::wstring_view());
            return {};
        }
        if (keyword == L"tag") {
            return Tag(t);
        }
        if (keyword == L"property") {
            if (t.size() != 5) {
                return L"property needs a server, a tag, a name and a value";
            }
            comkit::CComVariant value;
            if (!ParseValue(t[4], &value)) {
                return L"bad value '" + t[4] + L"'";
            }
            return m_plant.AddProperty(t[1], t[2], t[3], value.Get()) ? std::wstring()
                                                                      : L"unknown server or tag";
        }
        if (keyword == L"area" || keyword == L"type") {
            if (t.size() != 3) {
                return keyword + L" needs a server and a name";
            }
            bool known = keyword == L"area" ? m_plant.AddAreaPrefix(t[1], t[2]) : m_plant.AddType(t[1], t[2]);
            return known ? std::wstring() : L"unknown server '" + t[1] + L"'";
        }
        if (keyword == L"tagstate") {
            LONG id = 0;
            if (t.size() != 4 || !ParseLong(t[2], &id)) {
                return L"tagstate needs a server, a numeric id and a name";
            }
            return m_plant.AddTagState(t[1], id, t[3]) ? std::wstring() : L"unknown server '" + t[1] + L"'";
        }
        return L"unknown statement '" + keyword + L"'";
    }

  private:
    std::wstring Host(const std::vector<std::wstring>& t) {
        if (t.size() < 2 || t.size() > 3) {
            return L"host needs a name and an optional up or down";
        }
        bool up = true;
        if (t.size() == 3) {
            if (t[2] != L"up" && t[2] != L"down") {
                return L"host state must be up or down";
            }
            up = t[2] == L"up";
        }
        m_plant.AddHost(t[1], up);
        return {};
    }

    std::wstring Tag(const std::vector<std::wstring>& t) {
        if (t.size() < 4) {
            return L"tag needs a server, a name and a value";
        }
        TagRecord tag;
        if (!ParseValue(t[3], &tag.value)) {
            return L"bad value '" + t[3] + L"'";
        }
        for (size_t i = 4; i < t.size(); ++i) {
            const size_t eq = t[i].find(L'=');
            const std::wstring key = eq == std::wstring::npos ? t[i] : t[i].substr(0, eq);
            const std::wstring text = eq == std::wstring::npos ? std::wstring() : t[i].substr(eq + 1);
            bool ok = eq != std::wstring::npos;
            if (ok && key == L"quality") {
                ok = ParseLong(text, &tag.quality);
            } else if (ok && key == L"state") {
                ok = ParseLong(text, &tag.state);
            } else if (ok && key == L"time") {
                ok = ParseDouble(text, &tag.timeStamp);
            } else if (ok && key == L"unit") {
                tag.unit = text;
            } else {
                ok = false;
            }
            if (!ok) {
                return L"bad tag attribute '" + t[i] + L"'";
            }
        }
        return m_plant.SetTag(t[1], t[2], tag) ? std::wstring() : L"unknown server '" + t[1] + L"'";
    }

    SimulatedPlant& m_plant;
};

}  // namespace

std::shared_ptr<SimulatedPlant> SimulatedPlant::LoadFromText(std::wstring_view text, std::wstring* error) {
    auto plant = std::make_shared<SimulatedPlant>();
    PlantFileReader reader(*plant);
    size_t lineNumber = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos) {
            end = text.size();
        }
        ++lineNumber;
        std::vector<std::wstring> tokens;
        std::wstring reason;
        if (!Tokenize(text.substr(start, end - start), &tokens)) {
            reason = L"unterminated quote";
        } else if (!tokens.empty()) {
            reason = reader.Apply(tokens);
        }
        if (!reason.empty()) {
            if (error) {
                *error = L"line " + std::to_wstring(lineNumber) + L": " + reason;
            }
            return nullptr;
        }
        start = end + 1;
    }
    return plant;
}

}  // namespace ttmx::standins
