// Test support for the package update thread: a virtual clock that records the waits and sleeps
// of the code under test, and a stand-in for the multi-client information service through which a
// test sees every load of the server table, registered by class identifier for the test's lifetime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "comkit/object_root.h"
#include "platform/clock.h"
#include "platform/virtual_clock.h"
#include "platform/win32.h"
#include "services/multiclient.h"
#include "standins/object_ptr.h"
#include "standins/standin_class_factory.h"

namespace ttmx::test {

// Real-time safety limit for what must happen at once; no test waits for it to pass.
inline constexpr DWORD kProbeSafetyMs = 10000;

// The virtual clock of these tests. It records every timed wait (virtual start and period) and
// every sleep; sleeps of more than 0 ms return at once, so a notification can be delivered on the
// test's own thread, and virtual time moves only when the test advances it.
class RecordingClock final : public Clock {
  public:
    struct Wait {
        DWORD start;
        DWORD period;
        bool operator==(const Wait&) const = default;
    };

    DWORD GetTickCount() override { return m_clock.GetTickCount(); }
    void Sleep(DWORD milliseconds) override {
        if (milliseconds == 0) {
            ::Sleep(0);
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sleeps.push_back(milliseconds);
    }
    DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waits.push_back({m_clock.GetTickCount(), milliseconds});
        }
        m_changed.notify_all();
        return m_clock.WaitForMultipleObjects(count, handles, milliseconds);
    }

    // Returns once the n-th timed wait has begun and its thread waits in it.
    bool AwaitWait(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(kProbeSafetyMs),
                                [&] { return m_waits.size() >= n; })) {
            return false;
        }
        lock.unlock();
        return m_clock.AwaitWaiters(1, kProbeSafetyMs);
    }
    void Advance(DWORD milliseconds) { m_clock.Advance(milliseconds); }

    std::vector<Wait> Waits() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }
    std::vector<DWORD> Sleeps() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }

  private:
    VirtualClock m_clock{1000};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Wait> m_waits;
    std::vector<DWORD> m_sleeps;
};

// The multi-client information service as the reload sees it: it notes the virtual time of every
// load and answers an empty server list, or fails, throws, or holds the load until released.
class ReloadProbe : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>, public IQvMCInfo {
  public:
    BEGIN_COM_MAP(ReloadProbe)
    COM_INTERFACE_ENTRY(IQvMCInfo)
    END_COM_MAP()

    HRESULT STDMETHODCALLTYPE GetAllServerEx(BSTR, LONG, LONG, VARIANT* pvarServers) override {
        HANDLE gate;
        HRESULT result;
        bool throws;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_loads.push_back(TickCount());
            gate = m_gate;
            result = m_result;
            throws = m_throws;
        }
        m_changed.notify_all();
        if (gate) {
            WaitForSingleObject(gate, INFINITE);
        }
        if (throws) {
            throw std::runtime_error("server list unavailable");
        }
        if (FAILED(result)) {
            return result;
        }
        SAFEARRAYBOUND bounds[2] = {{4, 0}, {0, 0}};  // four columns, no rows
        VariantClear(pvarServers);
        pvarServers->parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
        pvarServers->vt = VT_ARRAY | VT_VARIANT;
        return pvarServers->parray ? S_OK : E_OUTOFMEMORY;
    }

    void FailWith(HRESULT hr) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = hr;
    }
    void Throw() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_throws = true;
    }
    // The next loads wait until Open().
    void Hold(HANDLE gate) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gate = gate;
    }
    void Open() {
        HANDLE gate;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            gate = m_gate;
            m_gate = nullptr;
        }
        SetEvent(gate);
    }
    // Virtual times of the loads so far.
    std::vector<DWORD> Loads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_loads;
    }
    bool AwaitLoads(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kProbeSafetyMs),
                                  [&] { return m_loads.size() >= n; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<DWORD> m_loads;
    HANDLE m_gate = nullptr;
    HRESULT m_result = S_OK;
    bool m_throws = false;
};

// Registers a ReloadProbe as CLSID_MCInfo while it lives, for this process only (in-process
// registrations are not seen by the other test programs of a shared Wine prefix).
class ReloadProbeRegistration {
  public:
    ReloadProbeRegistration() {
        m_status = standins::CreateObject(&m_probe);
        if (SUCCEEDED(m_status)) {
            m_status = standins::StandinClassFactory::Create(
                [probe = m_probe](REFIID riid, void** ppv) { return probe->QueryInterface(riid, ppv); },
                &m_factory);
        }
        if (SUCCEEDED(m_status)) {
            m_status = CoRegisterClassObject(CLSID_MCInfo, static_cast<IClassFactory*>(m_factory.Get()),
                                             CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_registration);
        }
    }
    ~ReloadProbeRegistration() {
        if (m_registration) {
            CoRevokeClassObject(m_registration);
        }
    }
    ReloadProbeRegistration(const ReloadProbeRegistration&) = delete;
    ReloadProbeRegistration& operator=(const ReloadProbeRegistration&) = delete;

    HRESULT Status() const { return m_status; }
    ReloadProbe& Probe() { return *m_probe.Get(); }

  private:
    HRESULT m_status = S_OK;
    standins::ObjectPtr<ReloadProbe> m_probe;
    standins::ObjectPtr<standins::StandinClassFactory> m_factory;
    DWORD m_registration = 0;
};

}  // namespace ttmx::test
