/*
 * Asks the gRPC health service whether a program is serving, either once or again and again until
 * a time limit. WaitUntilServing makes one channel and hands it to IsServing for each check, so
 * the checks share its connection state.
 */
#include "plant/health_probe.h"

#include <thread>

#include "health.grpc.pb.h"
#include "plant/channel_settings.h"

namespace ttmx::plant {

bool IsServing(const std::shared_ptr<grpc::Channel>& channel, std::chrono::milliseconds deadline) {
    auto stub = grpc::health::v1::Health::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    // Wait for a connection within the deadline rather than fail while one is being made.
    context.set_wait_for_ready(true);
    grpc::health::v1::HealthCheckRequest request;
    grpc::health::v1::HealthCheckResponse response;
    const grpc::Status status = stub->Check(&context, request, &response);
    // A failed call and an answer other than SERVING both give false.
    return status.ok() && response.status() == grpc::health::v1::HealthCheckResponse::SERVING;
}

bool WaitUntilServing(const std::string& address, std::chrono::milliseconds timeout) {
    auto channel = MakeChannel(address);
    const auto until = std::chrono::steady_clock::now() + timeout;
    constexpr std::chrono::milliseconds kCheckDeadline{200};
    constexpr std::chrono::milliseconds kPause{20};
    // The limit is tested only between checks, so the wait can overrun by about 220 ms (a 200 ms
    // check and a 20 ms pause); a zero timeout gives false without a check.
    while (std::chrono::steady_clock::now() < until) {
        if (IsServing(channel, kCheckDeadline)) {
            return true;
        }
        std::this_thread::sleep_for(kPause);
    }
    return false;
}

}  // namespace ttmx::plant
