/*
 * Asks a gRPC service for the states of a host pair, either once or as a stream that a thread per
 * watch reads and passes to a sink. QueryMaster2 asks once, registers a Watch in m_watches and
 * starts RunWatch; CancelQueryMaster2 and FinalRelease take the Watch out of the map before they
 * pass it to EndWatch. EndWatch and RunWatch work together through the Watch's own mutex, which
 * guards the cancelled flag and the pointer to the running call.
 */
#include "plant/remote_redundancy_state.h"

#include "plant/channel_settings.h"
#include "plant/grpc_result.h"
#include "plant/pair_arbiter.h"
#include "standins/program_text.h"

namespace ttmx::plant {
namespace {

// Pause before a broken watch stream is opened again.
constexpr std::chrono::milliseconds kRewatchPause{50};

// A null BSTR becomes an empty name, since SysStringLen gives 0 for null.
HostPair PairOf(BSTR pc1, BSTR pc2) {
    HostPair pair;
    pair.set_pc1(standins::ToUtf8(std::wstring_view(pc1 ? pc1 : L"", SysStringLen(pc1))));
    pair.set_pc2(standins::ToUtf8(std::wstring_view(pc2 ? pc2 : L"", SysStringLen(pc2))));
    return pair;
}

// A standby gets a spare connection for the proxy that will be made when it becomes master; a
// host that is down loses its spare.
void FollowWithSpares(RemotePlant& plant, const HostPair& pair, const PairStates& states) {
    const std::pair<const std::string*, LONG> hosts[] = {{&pair.pc1(), states.state_pc1()},
                                                         {&pair.pc2(), states.state_pc2()}};
    for (const auto& [host, state] : hosts) {
        const std::optional<std::string> address = plant.Addresses().HostAddress(standins::FromUtf8(*host));
        if (!address) {
            continue;
        }
        // Other states leave the spares alone. With PC1 master and PC2 standby, PC2 is kept
        // connected; when PC1 then goes down, PC1 is dropped while PC2, now master, keeps its
        // spare for the next proxy.
        if (state == kPlantStandby) {
            plant.Spares().Keep(*address);
        } else if (state == kPlantDown) {
            plant.Spares().Drop(*address);
        }
    }
}

}  // namespace

HRESULT RemoteRedundancyState::Create(std::shared_ptr<RemotePlant> plant,
                                      standins::ObjectPtr<RemoteRedundancyState>* out) {
    if (!out || !plant) {
        return E_POINTER;
    }
    HRESULT hr = standins::CreateObject(out);
    if (FAILED(hr)) {
        return hr;
    }
    (*out)->m_stub = Redundancy::NewStub(MakeChannel(plant->Addresses().RedundancyAddress()));
    (*out)->m_plant = std::move(plant);
    return S_OK;
}

void RemoteRedundancyState::FinalRelease() {
    std::map<DWORD, std::shared_ptr<Watch>> watches;
    {
        // Swapped out so that the joins below run without m_mutex.
        comkit::MutexLock lock(m_mutex);
        watches.swap(m_watches);
    }
    for (auto& [cookie, watch] : watches) {
        EndWatch(watch);
    }
}

HRESULT RemoteRedundancyState::Query(const HostPair& pair, PairStates* states) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
    const grpc::Status status = m_stub->QueryPair(&context, pair, states);
    if (status.error_code() == grpc::StatusCode::NOT_FOUND) {
        return E_INVALIDARG;
    }
    if (!status.ok()) {
        m_plant->NoteError(Describe(status, "redundancy state of " + pair.pc1() + "/" + pair.pc2()));
    }
    return ResultOf(status);
}

STDMETHODIMP RemoteRedundancyState::QueryMaster2(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrApplication,
                                                 IRedundancyNotify* pNotify, DWORD* pdwCookie) {
    if (!pNotify || !pdwCookie) {
        return E_POINTER;
    }
    auto watch = std::make_shared<Watch>();
    watch->pair = PairOf(bstrPC1, bstrPC2);
    PairStates states;
    // Asked before anything is set up, so a failure returns with no watch or thread to undo. The
    // states are dropped here; the sink gets them from the stream.
    HRESULT hr = Query(watch->pair, &states);
    if (FAILED(hr)) {
        return hr;
    }
    watch->sink = pNotify;
    {
        comkit::MutexLock lock(m_mutex);
        watch->cookie = m_nextCookie++;
        m_watches.emplace(watch->cookie, watch);
    }
    ++m_plant->watches;
    watch->thread = std::thread(&RemoteRedundancyState::RunWatch, m_plant, m_stub, watch);
    *pdwCookie = watch->cookie;
    return S_OK;
}

// Static, with shared pointers of its own, because a watch cancelled from inside its notification
// is detached and can outlive the service object. Each turn opens one stream with a fresh
// ClientContext, which gRPC allows for one call only.
void RemoteRedundancyState::RunWatch(std::shared_ptr<RemotePlant> plant,
                                     std::shared_ptr<Redundancy::Stub> stub, std::shared_ptr<Watch> watch) {
    CountedThread counted(*plant);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
        grpc::ClientContext context;
        {
            comkit::MutexLock lock(watch->mutex);
            // Checked under the lock that also publishes the context: a cancel either came first
            // and is seen here, or finds the context and cancels the call.
            if (watch->cancelled) {
                break;
            }
            watch->context = &context;
        }
        auto stream = stub->WatchPair(&context, watch->pair);
        PairStates states;
        while (stream->Read(&states)) {
            // No lock is held here, so the sink may cancel this very watch from inside the call.
            watch->sink->NotifyRedundancyState(watch->cookie, 0, states.state_pc1(), 0, states.state_pc2());
            FollowWithSpares(*plant, watch->pair, states);
        }
        const grpc::Status status = stream->Finish();
        {
            // The pointer must be cleared before context goes out of scope, or EndWatch could call
            // TryCancel on a destroyed object.
            comkit::MutexLock lock(watch->mutex);
            watch->context = nullptr;
            if (watch->cancelled) {
                break;
            }
        }
        plant->NoteError(
            Describe(status, "redundancy watch of " + watch->pair.pc1() + "/" + watch->pair.pc2()));
        std::this_thread::sleep_for(kRewatchPause);
    }
    CoUninitialize();
}

// The caller must already have taken the watch out of m_watches. TryCancel makes a blocked Read
// return false, so the join waits for a notification in progress or the re-watch pause, not for
// the next change of state.
void RemoteRedundancyState::EndWatch(const std::shared_ptr<Watch>& watch) {
    {
        comkit::MutexLock lock(watch->mutex);
        watch->cancelled = true;
        if (watch->context) {
            watch->context->TryCancel();
        }
    }
    if (watch->thread.get_id() == std::this_thread::get_id()) {
        watch->thread.detach();  // cancelled from inside its own notification: it ends after it
    } else if (watch->thread.joinable()) {
        watch->thread.join();
    }
    --m_plant->watches;
}

STDMETHODIMP RemoteRedundancyState::CancelQueryMaster2(DWORD dwCookie) {
    std::shared_ptr<Watch> watch;
    {
        // Found and erased under one lock, so of two cancels with the same cookie one ends the
        // watch and the other gets E_INVALIDARG.
        comkit::MutexLock lock(m_mutex);
        auto found = m_watches.find(dwCookie);
        if (found == m_watches.end()) {
            return E_INVALIDARG;
        }
        watch = std::move(found->second);
        m_watches.erase(found);
    }
    EndWatch(watch);
    return S_OK;
}

STDMETHODIMP RemoteRedundancyState::QueryMasterSync2(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrApplication,
                                                     LONG* plStatePC1, LONG* plStatePC2) {
    if (!plStatePC1 || !plStatePC2) {
        return E_POINTER;
    }
    PairStates states;
    HRESULT hr = Query(PairOf(bstrPC1, bstrPC2), &states);
    if (FAILED(hr)) {
        return hr;
    }
    *plStatePC1 = states.state_pc1();
    *plStatePC2 = states.state_pc2();
    return S_OK;
}

}  // namespace ttmx::plant
