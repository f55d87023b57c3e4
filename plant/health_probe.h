// Asks a plant program whether it is serving, through the gRPC health checking service.
// Free functions; any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

namespace ttmx::plant {

// One health check over `channel`, answered within `deadline`: true only for SERVING.
bool IsServing(const std::shared_ptr<grpc::Channel>& channel, std::chrono::milliseconds deadline);
// Checks `address` until it is serving or `timeout` has passed (a few checks a second).
bool WaitUntilServing(const std::string& address, std::chrono::milliseconds timeout);

}  // namespace ttmx::plant
