/*
 * Keeps the role notice with the highest stamp and answers both calls from it.
 */
#include "plant/host_role.h"

namespace ttmx::plant {

grpc::Status HostRoleService::TellRole(grpc::ServerContext*, const RoleNotice* request, RoleNotice* reply) {
    comkit::MutexLock lock(m_mutex);
    // A late notice with a lower stamp changes nothing; its sender gets the kept role back.
    if (request->stamp() >= m_role.stamp()) {
        m_role = *request;
    }
    *reply = m_role;
    return grpc::Status::OK;
}

grpc::Status HostRoleService::AskRole(grpc::ServerContext*, const RoleQuestion*, RoleNotice* reply) {
    *reply = Current();
    return grpc::Status::OK;
}

RoleNotice HostRoleService::Current() const {
    comkit::MutexLock lock(m_mutex);
    return m_role;
}

}  // namespace ttmx::plant
