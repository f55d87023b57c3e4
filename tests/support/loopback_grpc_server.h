// LoopbackGrpcServer: a gRPC server of one service on a free loopback port of the test's own
// process, for tests of a plant service or client over a real channel (header only; the plant's
// test support links gRPC).
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

namespace ttmx::test {

class LoopbackGrpcServer {
  public:
    // Serves `service`, which outlives the server, from now on; Started() says whether it does.
    explicit LoopbackGrpcServer(grpc::Service& service) {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
        builder.RegisterService(&service);
        m_server = builder.BuildAndStart();
    }
    ~LoopbackGrpcServer() {
        if (m_server) {
            m_server->Shutdown();
        }
    }
    LoopbackGrpcServer(const LoopbackGrpcServer&) = delete;
    LoopbackGrpcServer& operator=(const LoopbackGrpcServer&) = delete;

    bool Started() const { return m_server != nullptr && m_port != 0; }
    int Port() const { return m_port; }
    // A new channel to the server.
    std::shared_ptr<grpc::Channel> Channel() const {
        return grpc::CreateChannel("127.0.0.1:" + std::to_string(m_port), grpc::InsecureChannelCredentials());
    }

  private:
    int m_port = 0;
    std::unique_ptr<grpc::Server> m_server;
};

}  // namespace ttmx::test
