// How a gRPC failure reaches a COM caller: as the code a disconnected proxy gives, with the
// status's text kept for the message.
#pragma once

#include <string>

#include <grpcpp/grpcpp.h>

#include "platform/win32.h"

namespace ttmx::plant {

// What a call gives when it did not reach its tag server or redundancy service (the connection is
// lost, or was never there, or the deadline passed).
inline const HRESULT kCallNotDelivered = RPC_E_DISCONNECTED;

inline HRESULT ResultOf(const grpc::Status& status) {
    return status.ok() ? S_OK : kCallNotDelivered;
}

inline std::string Describe(const grpc::Status& status, const std::string& what) {
    return what + ": gRPC status " + std::to_string(static_cast<int>(status.error_code())) + " (" +
           status.error_message() + ")";
}

}  // namespace ttmx::plant
