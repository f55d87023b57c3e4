#include "tests/support/paired_caller.h"

#include "plant/channel_settings.h"
#include "plant/tag_table_service.h"
#include "tagtable.grpc.pb.h"

namespace ttmx::test {
namespace {

// Bounds the loop in count as well as in time.
constexpr int kMaxCalls = 200000;

}  // namespace

// Run starts inside this initialiser, which works because m_thread is declared last: the flag, the
// mutex and the vector already exist. The component is held by reference and must outlive the
// thread.
PairedCaller::PairedCaller(plant::RemoteComponent& component, std::wstring prefix, const std::string& server,
                           const std::string& address)
    : m_component(component), m_thread(&PairedCaller::Run, this, std::move(prefix), server, address) {}

PairedCaller::~PairedCaller() {
    Stop();
}

void PairedCaller::Stop() {
    // The flag is read between rounds, so the join waits for the pair of reads in progress. The
    // joinable test lets the destructor call Stop() again after an explicit one.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void PairedCaller::Run(std::wstring prefix, std::string server, std::string address) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    auto stub = plant::TagTable::NewStub(plant::MakeChannel(address));
    plant::ReadTagDataRequest request;
    request.set_server(server);
    request.set_tag_name(plant::kAnsweringHostTag);
    for (int i = 0; i < kMaxCalls && !m_stop; ++i) {
        Call call;
        call.began = Clock::now();
        plant::RemoteRead read = m_component.AnsweringHost(prefix);
        call.at = Clock::now();
        call.hr = read.hr;
        call.host = std::move(read.value);
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + plant::kCallDeadline);
        plant::ReadTagDataReply reply;
        call.directAnswered = stub->ReadTagData(&context, request, &reply).ok();
        call.direct = Clock::now() - call.at;
        comkit::MutexLock lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    CoUninitialize();
}

std::vector<PairedCaller::Call> PairedCaller::Calls() const {
    comkit::MutexLock lock(m_mutex);
    return m_calls;
}

double PairedCaller::ComponentShare(Clock::time_point from, Clock::time_point to) const {
    comkit::MutexLock lock(m_mutex);
    Clock::duration through{};
    Clock::duration direct{};
    for (const Call& call : m_calls) {
        if (call.at >= from && call.at < to && SUCCEEDED(call.hr) && call.directAnswered) {
            through += call.at - call.began;
            direct += call.direct;
        }
    }
    return direct.count() > 0 ? static_cast<double>(through.count()) / static_cast<double>(direct.count())
                              : 0.0;
}

}  // namespace ttmx::test
