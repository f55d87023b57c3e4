// For tests and benchmarks only: one WatchPair stream of the redundancy service, read on gRPC's
// client callback threads, that counts what it is told and keeps the last states. Many of them
// make a flood of streams without a thread each.
#pragma once

#include <atomic>
#include <string>

#include <grpcpp/grpcpp.h>

#include "platform/win32.h"
#include "redundancy.grpc.pb.h"

namespace ttmx::test {

// One watch stream of a pair, read on gRPC's client callback threads: counts what it is told.
class CountingWatch final : public grpc::ClientReadReactor<plant::PairStates> {
  public:
    CountingWatch(plant::Redundancy::Stub* stub, const plant::HostPair& pair) {
        stub->async()->WatchPair(&m_context, &pair, this);
        StartRead(&m_states);
        StartCall();
    }
    void OnReadDone(bool ok) override {
        if (!ok) {
            return;
        }
        ++m_messages;
        m_last = m_states.state_pc1() * 100 + m_states.state_pc2();
        StartRead(&m_states);
    }
    void OnDone(const grpc::Status& status) override {
        m_code = status.error_code();
        m_message = status.error_message();
        m_done = true;
    }
    void Cancel() { m_context.TryCancel(); }

    bool Shows(LONG pc1, LONG pc2) const { return m_last == pc1 * 100 + pc2; }
    long Messages() const { return m_messages; }
    bool Done() const { return m_done; }
    grpc::StatusCode Code() const { return m_code; }
    const std::string& Message() const { return m_message; }  // read once Done

  private:
    grpc::ClientContext m_context;
    plant::PairStates m_states;  // written by gRPC between StartRead and OnReadDone
    std::atomic<long> m_messages{0};
    std::atomic<long> m_last{-1};
    std::atomic<bool> m_done{false};
    grpc::StatusCode m_code = grpc::StatusCode::OK;
    std::string m_message;
};

}  // namespace ttmx::test
