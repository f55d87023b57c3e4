// The transport settings every channel and server of the plant shares: keepalive pings so that a
// silent peer (a host cut off, not refusing) is noticed within about two seconds, and servers that
// accept those pings.
#pragma once

#include <chrono>

#include <grpcpp/grpcpp.h>

namespace ttmx::plant {

// A ping after this much silence; the peer is given up when its answer takes longer than the
// timeout. Together they bound how long a silent peer goes unnoticed.
inline constexpr std::chrono::milliseconds kKeepaliveInterval{1000};
inline constexpr std::chrono::milliseconds kKeepaliveTimeout{1000};
// The longest wait between two connection attempts to a host that is down (the engine's backoff
// grows up to this).
inline constexpr std::chrono::milliseconds kMaxReconnectBackoff{1000};

grpc::ChannelArguments ClientChannelArguments();
void ApplyServerSettings(grpc::ServerBuilder* builder);

}  // namespace ttmx::plant
