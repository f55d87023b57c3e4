// Stand-in for the redundancy state service: keeps a state per host, registers watches of host
// pairs (QueryMaster2) with cookies 1, 2, 3... and notifies the watchers when a test says so.
//
// Behaviour:
//  - QueryMaster2: null sink or null cookie pointer give E_POINTER; otherwise the sink is kept
//    (one reference) under a new cookie. A result forced on QueryMaster2, or one forced for the
//    call's PC1 (FailQueryMasterFor), is returned instead and nothing is registered.
//  - CancelQueryMaster2: drops the registration and releases its sink; an unknown cookie gives
//    E_INVALIDARG.
//  - QueryMasterSync2: the current states of PC1 and PC2 (kRedundancyStateNone for an empty PC2
//    and for hosts never set); null outputs give E_POINTER. A forced failure writes nothing; a
//    forced success code (S_FALSE) is returned after the states were written. A hook set with
//    SetSyncQueryHook runs once the answer is read and before it is returned, outside the lock:
//    what it changes or notifies arrives while the caller's query is under way.
//  - Every call is recorded (method, every argument) before anything else happens.
//  - NotifyPair/NotifyCookie/NotifyAll call NotifyRedundancyState(cookie, 0, s1, 0, s2) on the
//    calling thread, after the service's lock was released, and return the number of calls made.
//
// Thread safety: free-threaded; any number of callers and notifying threads at once. The lock is
// never held while a sink is called or released.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "comkit/com_ptr.h"
#include "comkit/mutex.h"
#include "comkit/object_root.h"
#include "services/redundancy.h"
#include "standins/call_log.h"
#include "standins/names.h"
#include "standins/object_ptr.h"
#include "standins/text.h"

namespace ttmx::standins {

enum class RedundancyMethod { QueryMaster2, CancelQueryMaster2, QueryMasterSync2 };
inline constexpr size_t kRedundancyMethodCount = 3;

class FakeRedundancyState : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                            public IRedundancyState2 {
  public:
    BEGIN_COM_MAP(FakeRedundancyState)
    COM_INTERFACE_ENTRY(IRedundancyState2)
    END_COM_MAP()

    struct Registration {
        DWORD cookie = 0;
        std::wstring pc1;
        std::wstring pc2;
        std::wstring application;
        IRedundancyNotify* sink = nullptr;  // identity only; the service holds the reference
    };

    static HRESULT Create(ObjectPtr<FakeRedundancyState>* out) { return CreateObject(out); }
    void FinalRelease();

    // --- Control ------------------------------------------------------------------------------
    void SetHostState(std::wstring_view host, LONG state);
    LONG HostState(std::wstring_view host) const;
    void SetResult(RedundancyMethod method, HRESULT hr) { m_forced.Set(method, hr); }
    void ClearResult(RedundancyMethod method) { m_forced.Clear(method); }
    // QueryMaster2 fails with `hr` whenever its PC1 is `pc1` (letters compared without case).
    void FailQueryMasterFor(std::wstring_view pc1, HRESULT hr);
    void ClearQueryMasterFailures();
    // Runs inside every later QueryMasterSync2 (see above); null removes it. Set it while no query
    // is under way.
    void SetSyncQueryHook(std::function<void()> hook);

    // --- Notifications ------------------------------------------------------------------------
    // Every registration of the pair (PC1, PC2, compared without case) with the current states.
    size_t NotifyPair(std::wstring_view pc1, std::wstring_view pc2);
    // The registration of `cookie` with the given states (0 calls when the cookie is unknown).
    size_t NotifyCookie(DWORD cookie, LONG statePC1, LONG statePC2);
    // Every registration with the current states of its hosts.
    size_t NotifyAll();

    // --- Inspection ---------------------------------------------------------------------------
    std::vector<Registration> Registrations() const;
    size_t RegistrationCount() const;
    CallLog& Log() { return m_log; }
    // Test-only: the number of references now held on the service.
    LONG RefCount() const { return static_cast<LONG>(m_dwRef); }

    // IRedundancyState2
    STDMETHODIMP QueryMaster2(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrApplication, IRedundancyNotify* pNotify,
                              DWORD* pdwCookie) override;
    STDMETHODIMP CancelQueryMaster2(DWORD dwCookie) override;
    STDMETHODIMP QueryMasterSync2(BSTR bstrPC1, BSTR bstrPC2, BSTR bstrApplication, LONG* plStatePC1,
                                  LONG* plStatePC2) override;

  private:
    struct Watch {
        std::wstring pc1;
        std::wstring pc2;
        std::wstring application;
        comkit::CComPtr<IRedundancyNotify> sink;
    };
    struct PendingCall {
        DWORD cookie;
        LONG statePC1;
        LONG statePC2;
        comkit::CComPtr<IRedundancyNotify> sink;
    };

    LONG StateLocked(const std::wstring& host) const;
    static size_t Deliver(const std::vector<PendingCall>& calls);

    mutable comkit::Mutex m_mutex;
    std::map<std::wstring, LONG, NameLess> m_states;
    std::map<DWORD, Watch> m_watches;
    std::map<std::wstring, HRESULT, NameLess> m_queryMasterFailures;
    DWORD m_nextCookie = 1;
    std::function<void()> m_syncQueryHook;
    CallLog m_log;
    ForcedResults<RedundancyMethod, kRedundancyMethodCount> m_forced;
};

}  // namespace ttmx::standins
