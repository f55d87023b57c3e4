// For tests: sinks for the stand-ins' notifications: each records what reaches it and on which
// thread, exposes its reference count, and can run a callback inside the notification (to show
// that the service calls it without holding its own lock).
#pragma once

#include <functional>
#include <vector>

#include "comkit/dispatch.h"
#include "comkit/mutex.h"
#include "comkit/object_root.h"
#include "comkit/variant.h"
#include "platform/win32.h"
#include "services/generic_proxy.h"
#include "services/project.h"
#include "services/redundancy.h"
#include "standins/object_ptr.h"

namespace ttmx::standins::test {

// The sink fills this by position from the notification's arguments, with the receiving thread's
// id last. The members are integers throughout, so a changed order would still compile and put
// values under the wrong names.
struct RedundancyCall {
    DWORD cookie;
    LONG reserved1;
    LONG statePC1;
    LONG reserved2;
    LONG statePC2;
    DWORD threadId;
};

// Notifications may arrive on another thread than the test's, so the recorded calls are guarded by
// m_mutex. The callback is read without that lock and must therefore be set before notifications
// can arrive.
class RecordingRedundancySink
    : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
      public comkit::IDispatchImpl<IRedundancyNotify, &IID_IRedundancyNotify, &LIBID_REDUNDANCYSTATELib> {
  public:
    BEGIN_COM_MAP(RecordingRedundancySink)
    COM_INTERFACE_ENTRY(IRedundancyNotify)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    static ObjectPtr<RecordingRedundancySink> Make() {
        ObjectPtr<RecordingRedundancySink> sink;
        CreateObject(&sink);
        return sink;
    }
    // A momentary value: other threads may add or release references right after it is read.
    LONG RefCount() const { return static_cast<LONG>(m_dwRef); }
    // Returns a copy made under the lock, so a test can walk it while further notifications are
    // being recorded.
    std::vector<RedundancyCall> Calls() const {
        comkit::MutexLock lock(m_mutex);
        return m_calls;
    }
    // Runs inside every notification, after it was recorded.
    void OnNotify(std::function<void(DWORD cookie)> callback) { m_onNotify = std::move(callback); }

    STDMETHODIMP NotifyRedundancyState(DWORD dwCookie, LONG lReserved1, LONG lStatePC1, LONG lReserved2,
                                       LONG lStatePC2) override {
        {
            // The lock ends with this block, before the callback runs, so the callback may itself
            // call Calls() without waiting for a mutex its own thread holds.
            comkit::MutexLock lock(m_mutex);
            m_calls.push_back({dwCookie, lReserved1, lStatePC1, lReserved2, lStatePC2, GetCurrentThreadId()});
        }
        if (m_onNotify) {
            m_onNotify(dwCookie);
        }
        return S_OK;
    }

  private:
    mutable comkit::Mutex m_mutex;
    std::vector<RedundancyCall> m_calls;
    std::function<void(DWORD)> m_onNotify;
};

// Keeps values and thread ids in two vectors that grow together under one lock: entry i of each
// belongs to the same notification.
class RecordingProxySink : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                           public IQvGenericInfo {
  public:
    BEGIN_COM_MAP(RecordingProxySink)
    COM_INTERFACE_ENTRY(IQvGenericInfo)
    END_COM_MAP()

    static ObjectPtr<RecordingProxySink> Make() {
        ObjectPtr<RecordingProxySink> sink;
        CreateObject(&sink);
        return sink;
    }
    LONG RefCount() const { return static_cast<LONG>(m_dwRef); }
    std::vector<comkit::CComVariant> Values() const {
        comkit::MutexLock lock(m_mutex);
        return m_values;
    }
    std::vector<DWORD> Threads() const {
        comkit::MutexLock lock(m_mutex);
        return m_threads;
    }
    // Set this before the sink is handed to a service, since Notify reads the callback without the
    // lock.
    void OnNotify(std::function<void()> callback) { m_onNotify = std::move(callback); }

    STDMETHODIMP Notify(LONG lReserved, VARIANT* pvarInfo) override {
        {
            comkit::MutexLock lock(m_mutex);
            // A null pointer is recorded as an empty variant, not skipped, so the number of values
            // still equals the number of notifications.
            m_values.push_back(pvarInfo ? comkit::CComVariant(*pvarInfo) : comkit::CComVariant());
            m_threads.push_back(GetCurrentThreadId());
        }
        if (m_onNotify) {
            m_onNotify();
        }
        return S_OK;
    }

  private:
    mutable comkit::Mutex m_mutex;
    std::vector<comkit::CComVariant> m_values;
    std::vector<DWORD> m_threads;
    std::function<void()> m_onNotify;
};

struct PackageCall {
    LONG kind;
    LONG changeCode;
    LONG reserved;
    // Just whether the string was null is kept, so the record owns no BSTR and does not depend on
    // the caller's string after the call.
    bool reservedTextIsNull;
};

// Follows the same pattern as the redundancy sink: record under the lock, release it, then run the
// callback.
class RecordingPackageSink
    : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
      public comkit::IDispatchImpl<IQvProjectAsoNotifySink, &IID_IQvProjectAsoNotifySink,
                                   &LIBID_QvPROJECTRDPASOLib> {
  public:
    BEGIN_COM_MAP(RecordingPackageSink)
    COM_INTERFACE_ENTRY(IQvProjectAsoNotifySink)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    static ObjectPtr<RecordingPackageSink> Make() {
        ObjectPtr<RecordingPackageSink> sink;
        CreateObject(&sink);
        return sink;
    }
    LONG RefCount() const { return static_cast<LONG>(m_dwRef); }
    std::vector<PackageCall> Calls() const {
        comkit::MutexLock lock(m_mutex);
        return m_calls;
    }
    void OnNotify(std::function<void()> callback) { m_onNotify = std::move(callback); }

    STDMETHODIMP NotifyProjectChange(LONG lKind, LONG lChangeCode, LONG lReserved,
                                     BSTR bstrReserved) override {
        {
            comkit::MutexLock lock(m_mutex);
            // The braced list follows the member order of PackageCall, and the string is reduced
            // here to a null test.
            m_calls.push_back({lKind, lChangeCode, lReserved, bstrReserved == nullptr});
        }
        if (m_onNotify) {
            m_onNotify();
        }
        return S_OK;
    }

  private:
    mutable comkit::Mutex m_mutex;
    std::vector<PackageCall> m_calls;
    std::function<void()> m_onNotify;
};

}  // namespace ttmx::standins::test
