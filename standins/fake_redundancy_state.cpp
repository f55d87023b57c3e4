#include "standins/fake_redundancy_state.h"
#include "core/lock_kinds.h"

namespace ttmx::standins {

using Arg = LoggedArgument;

void FakeRedundancyState::FinalRelease() {
    AssertCallOutOfCore(kAllowedNone, "the redundancy service's last release");
    std::map<DWORD, Watch> watches;
    {
        comkit::MutexLock lock(m_mutex);
        watches.swap(m_watches);
    }
    // The sinks are released here, outside the lock.
}

void FakeRedundancyState::SetHostState(std::wstring_view host, LONG state) {
    comkit::MutexLock lock(m_mutex);
    m_states.insert_or_assign(std::wstring(host), state);
}

LONG FakeRedundancyState::HostState(std::wstring_view host) const {
    comkit::MutexLock lock(m_mutex);
    return StateLocked(std::wstring(host));
}

// The caller must hold m_mutex, and this method must not lock it, because std::mutex is not
// recursive. An empty name is answered before the lookup, so a state stored under an empty name is
// never reported.
LONG FakeRedundancyState::StateLocked(const std::wstring& host) const {
    if (host.empty()) {
        return kRedundancyStateNone;
    }
    auto it = m_states.find(host);
    return it == m_states.end() ? kRedundancyStateNone : it->second;
}

void FakeRedundancyState::FailQueryMasterFor(std::wstring_view pc1, HRESULT hr) {
    comkit::MutexLock lock(m_mutex);
    m_queryMasterFailures.insert_or_assign(std::wstring(pc1), hr);
}

void FakeRedundancyState::SetSyncQueryHook(std::function<void()> hook) {
    comkit::MutexLock lock(m_mutex);
    m_syncQueryHook = std::move(hook);
}

void FakeRedundancyState::ClearQueryMasterFailures() {
    comkit::MutexLock lock(m_mutex);
    m_queryMasterFailures.clear();
}

// Must run without the lock. Each PendingCall owns a reference to its sink, so a watch cancelled
// by another thread after the list was built still gets this one call, on a live object.
size_t FakeRedundancyState::Deliver(const std::vector<PendingCall>& calls) {
    for (const PendingCall& call : calls) {
        call.sink->NotifyRedundancyState(call.cookie, 0, call.statePC1, 0, call.statePC2);
    }
    return calls.size();
}

size_t FakeRedundancyState::NotifyPair(std::wstring_view pc1, std::wstring_view pc2) {
    std::vector<PendingCall> calls;
    {
        comkit::MutexLock lock(m_mutex);
        for (const auto& [cookie, watch] : m_watches) {
            if (SameName(watch.pc1, pc1) && SameName(watch.pc2, pc2)) {
                calls.push_back({cookie, StateLocked(watch.pc1), StateLocked(watch.pc2), watch.sink});
            }
        }
    }
    return Deliver(calls);
}

size_t FakeRedundancyState::NotifyCookie(DWORD cookie, LONG statePC1, LONG statePC2) {
    std::vector<PendingCall> calls;
    {
        comkit::MutexLock lock(m_mutex);
        auto it = m_watches.find(cookie);
        if (it != m_watches.end()) {
            calls.push_back({cookie, statePC1, statePC2, it->second.sink});
        }
    }
    return Deliver(calls);
}

size_t FakeRedundancyState::NotifyAll() {
    std::vector<PendingCall> calls;
    {
        comkit::MutexLock lock(m_mutex);
        for (const auto& [cookie, watch] : m_watches) {
            calls.push_back({cookie, StateLocked(watch.pc1), StateLocked(watch.pc2), watch.sink});
        }
    }
    return Deliver(calls);
}

std::vector<FakeRedundancyState::Registration> FakeRedundancyState::Registrations() const {
    comkit::MutexLock lock(m_mutex);
    std::vector<Registration> registrations;
    for (const auto& [cookie, watch] : m_watches) {
        registrations.push_back({cookie, watch.pc1, watch.pc2, watch.application, watch.sink.Get()});
    }
    return registrations;
}

size_t FakeRedundancyState::RegistrationCount() const {
    comkit::MutexLock lock(m_mutex);
    return m_watches.size();
}

STDMETHODIMP FakeRedundancyState::QueryMaster2(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrApplication,
                                               IRedundancyNotify* pNotify, DWORD* pdwCookie) {
    AssertCallOutOfCore(kAllowedNone, "IRedundancyState2::QueryMaster2");
    m_log.Record(L"QueryMaster2", {Arg::String(bstrPC1), Arg::String(bstrPC2), Arg::String(bstrApplication),
                                   Arg::Address(pNotify), Arg::Address(pdwCookie)});
    HRESULT forced = S_OK;
    if (m_forced.Get(RedundancyMethod::QueryMaster2, &forced)) {
        return forced;
    }
    if (!pNotify || !pdwCookie) {
        return E_POINTER;
    }
    Watch watch{StringOf(bstrPC1), StringOf(bstrPC2), StringOf(bstrApplication),
                comkit::CComPtr<IRedundancyNotify>(pNotify)};
    comkit::MutexLock lock(m_mutex);
    auto failure = m_queryMasterFailures.find(watch.pc1);
    if (failure != m_queryMasterFailures.end()) {
        return failure->second;  // the sink reference is dropped with `watch` after the unlock
    }
    const DWORD cookie = m_nextCookie++;
    m_watches.emplace(cookie, std::move(watch));
    *pdwCookie = cookie;
    return S_OK;
}

STDMETHODIMP FakeRedundancyState::CancelQueryMaster2(DWORD dwCookie) {
    AssertCallOutOfCore(kAllowedNone, "IRedundancyState2::CancelQueryMaster2");
    m_log.Record(L"CancelQueryMaster2", {Arg::Value(dwCookie)});
    HRESULT forced = S_OK;
    if (m_forced.Get(RedundancyMethod::CancelQueryMaster2, &forced)) {
        return forced;
    }
    comkit::CComPtr<IRedundancyNotify> released;
    {
        comkit::MutexLock lock(m_mutex);
        auto it = m_watches.find(dwCookie);
        if (it == m_watches.end()) {
            return E_INVALIDARG;
        }
        released = std::move(it->second.sink);
        m_watches.erase(it);
    }
    return S_OK;  // `released` lets go of the sink here, outside the lock
}

STDMETHODIMP FakeRedundancyState::QueryMasterSync2(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrApplication,
                                                   LONG* plStatePC1, LONG* plStatePC2) {
    AssertCallOutOfCore(kAllowedNone, "IRedundancyState2::QueryMasterSync2");
    m_log.Record(L"QueryMasterSync2",
                 {Arg::String(bstrPC1), Arg::String(bstrPC2), Arg::String(bstrApplication),
                  Arg::Address(plStatePC1), Arg::Address(plStatePC2)});
    HRESULT forced = S_OK;
    const bool isForced = m_forced.Get(RedundancyMethod::QueryMasterSync2, &forced);
    if (isForced && FAILED(forced)) {
        return forced;
    }
    if (!plStatePC1 || !plStatePC2) {
        return E_POINTER;
    }
    std::function<void()> hook;
    {
        comkit::MutexLock lock(m_mutex);
        *plStatePC1 = StateLocked(StringOf(bstrPC1));
        *plStatePC2 = StateLocked(StringOf(bstrPC2));
        hook = m_syncQueryHook;
    }
    if (hook) {
        hook();
    }
    return isForced ? forced : S_OK;
}

}  // namespace ttmx::standins
