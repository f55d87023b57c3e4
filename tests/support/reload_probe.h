// For tests of the package update thread and of start-up: a stand-in for the multi-client
// information service through which a test sees every load of the server table, registered by
// class identifier for the test's lifetime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "comkit/object_root.h"
#include "platform/clock.h"
#include "platform/win32.h"
#include "services/multiclient.h"
#include "standins/object_ptr.h"
#include "standins/standin_class_factory.h"

namespace ttmx::test {

// Real-time safety limit for what must happen at once; no test waits for it to pass.
inline constexpr DWORD kProbeSafetyMs = 10000;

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
    ReloadProbeRegistration()
        : m_made(standins::CreateObject(&m_probe)),
          m_class(CLSID_MCInfo, CLSCTX_INPROC_SERVER,
                  [probe = m_probe](REFIID riid, void** ppv) { return probe->QueryInterface(riid, ppv); }) {}

    HRESULT Status() const { return FAILED(m_made) ? m_made : m_class.Result(); }
    ReloadProbe& Probe() { return *m_probe.Get(); }

  private:
    standins::ObjectPtr<ReloadProbe> m_probe;
    HRESULT m_made;
    standins::ScopedStandinClass m_class;
};

}  // namespace ttmx::test
