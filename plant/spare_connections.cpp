#include "plant/spare_connections.h"

#include <climits>

#include "plant/channel_settings.h"

namespace ttmx::plant {
namespace {

// A spare carries no calls until it is taken: it must not be let go as idle meanwhile.
std::shared_ptr<grpc::Channel> MakeSpare(const std::string& address) {
    grpc::ChannelArguments arguments = ClientChannelArguments();
    arguments.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, INT_MAX);
    std::shared_ptr<grpc::Channel> channel =
        grpc::CreateCustomChannel(ChannelTarget(address), grpc::InsecureChannelCredentials(), arguments);
    channel->GetState(true);  // starts connecting; never waits
    return channel;
}

}  // namespace

void SpareConnections::Keep(const std::string& address) {
    std::shared_ptr<grpc::Channel> replaced;  // declared before the lock: released after it
    comkit::MutexLock lock(m_mutex);
    std::shared_ptr<grpc::Channel>& spare = m_spares[address];
    if (spare) {
        const grpc_connectivity_state state = spare->GetState(true);  // an idle one connects again
        if (state != GRPC_CHANNEL_TRANSIENT_FAILURE && state != GRPC_CHANNEL_SHUTDOWN) {
            return;
        }
        replaced = std::move(spare);
    }
    spare = MakeSpare(address);
}

void SpareConnections::Drop(const std::string& address) {
    std::shared_ptr<grpc::Channel> dropped;  // declared before the lock: released after it
    comkit::MutexLock lock(m_mutex);
    if (auto found = m_spares.find(address); found != m_spares.end()) {
        dropped = std::move(found->second);
        m_spares.erase(found);
    }
}

std::shared_ptr<grpc::Channel> SpareConnections::TakeReady(const std::string& address) {
    comkit::MutexLock lock(m_mutex);
    auto found = m_spares.find(address);
    if (found == m_spares.end() || found->second->GetState(false) != GRPC_CHANNEL_READY) {
        return nullptr;
    }
    std::shared_ptr<grpc::Channel> taken = std::move(found->second);
    m_spares.erase(found);
    return taken;
}

bool SpareConnections::Holds(const std::string& address) const {
    comkit::MutexLock lock(m_mutex);
    return m_spares.count(address) != 0;
}

bool SpareConnections::Ready(const std::string& address) const {
    comkit::MutexLock lock(m_mutex);
    auto found = m_spares.find(address);
    return found != m_spares.end() && found->second->GetState(false) == GRPC_CHANNEL_READY;
}

}  // namespace ttmx::plant
