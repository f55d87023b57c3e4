// What a host's tag server remembers of its role in its pair: the HostRole service, which the
// redundancy service tells each role it decides and asks for them when it starts again. The
// process keeps the role in memory only: a tag server that starts again has none (ROLE_UNKNOWN)
// until it is told.
//
// Thread safety: free-threaded; m_mutex guards the role, a leaf lock held for no call.
#pragma once

#include <grpcpp/grpcpp.h>

#include "comkit/mutex.h"
#include "redundancy.grpc.pb.h"

namespace ttmx::plant {

class HostRoleService final : public HostRole::Service {
  public:
    grpc::Status TellRole(grpc::ServerContext* context, const RoleNotice* request, RoleNotice* reply) override;
    grpc::Status AskRole(grpc::ServerContext* context, const RoleQuestion* request, RoleNotice* reply) override;

    RoleNotice Current() const;

  private:
    mutable comkit::Mutex m_mutex;
    RoleNotice m_role GUARDED_BY(m_mutex);
};

}  // namespace ttmx::plant
