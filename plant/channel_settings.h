// The transport settings every channel and server of the plant shares: keepalive pings so that a
// silent peer (a host cut off, not refusing) is noticed within about two seconds, and servers that
// accept those pings.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

namespace ttmx::plant {

// A ping after this much silence; the peer is given up when its answer takes longer than the
// timeout. Together they bound how long a silent peer goes unnoticed.
inline constexpr std::chrono::milliseconds kKeepaliveInterval{1000};
inline constexpr std::chrono::milliseconds kKeepaliveTimeout{1000};
// The longest wait between two connection attempts to a host that is down (the engine's backoff
// grows up to this).
inline constexpr std::chrono::milliseconds kMaxReconnectBackoff{1000};

// How long a proxy's Initialize waits for its connection, and a call for its answer.
inline constexpr std::chrono::milliseconds kConnectDeadline{1000};
inline constexpr std::chrono::milliseconds kCallDeadline{2000};

// The channel target of an address ("a.b.c.d:port"): an IPv4 address, never a name to resolve.
inline std::string ChannelTarget(const std::string& address) {
    return "ipv4:" + address;
}
// A new channel to `address` with the plant's settings; each has its own connection.
std::shared_ptr<grpc::Channel> MakeChannel(const std::string& address);
grpc::ChannelArguments ClientChannelArguments();
void ApplyServerSettings(grpc::ServerBuilder* builder);

}  // namespace ttmx::plant
