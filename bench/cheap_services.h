// For benchmarks only: services whose calls cost next to nothing, so that a benchmark of the
// server list load measures the core's own time and not the stand-ins' (which record every call
// and look every answer up). What they answer is fixed when they are made:
//   IQvMCInfo                  the server data table given, copied for each call (the caller owns
//                              what it gets, as from any service);
//   IDistConfPreferredServer2  PC2 of the pair as its preferred host;
//   IRedundancyState2          a new cookie for every watch, nothing kept; both hosts usable.
// The multi-client information is registered as CLSID_MCInfo and the runtime library's
// distributed configuration pointed at these services while the object lives.
//
// Contract: construct and destroy on a thread in the multithreaded apartment. The objects count
// no references: the holder must outlive every core that uses them.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "comkit/class_registration.h"
#include "core/lto_mx_base.h"
#include "comkit/variant.h"
#include "services/multiclient.h"
#include "services/redundancy.h"

namespace ttmx::bench {

class CheapServices {
  public:
    // One row of the server data table: PC1, server name, PC2 (empty for a single server).
    struct Row {
        std::wstring pc1;
        std::wstring name;
        std::wstring pc2;
    };
    explicit CheapServices(const std::vector<Row>& rows);
    ~CheapServices();
    CheapServices(const CheapServices&) = delete;
    CheapServices& operator=(const CheapServices&) = delete;

    // S_OK when the table was made and the class registered.
    HRESULT Status() const { return m_status; }
    IRedundancyState2* RedundancyState() { return &m_redundancy; }
    // Watches begun and not yet ended.
    long OpenWatches() const { return m_redundancy.open.load(); }
    // The services' calls of a load, made here without the core: the server data table handed
    // out and freed, a preferred host asked for every row with a PC2 (and freed), and with
    // `watchEveryRow` a watch begun for every row, as a first load does (the watches are not
    // ended). What a load costs the services, to be taken out of its figure. False on a failure.
    bool CallAsALoadDoes(bool watchEveryRow);

  private:
    // Lives as long as its holder: counts nothing.
    template <class Interface>
    struct Uncounted : Interface {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
    };
    struct MCInfo final : Uncounted<IQvMCInfo> {
        HRESULT STDMETHODCALLTYPE GetAllServerEx(BSTR, LONG, LONG, VARIANT* pvarServers) override;
        comkit::CComVariant table;
    };
    struct PreferredServers final : Uncounted<IDistConfPreferredServer2> {
        HRESULT STDMETHODCALLTYPE GetPreferredServer2(BSTR, BSTR, BSTR bstrPC2,
                                                      BSTR* pbstrPreferredPC) override;
    };
    struct Redundancy final : Uncounted<IRedundancyState2> {
        HRESULT STDMETHODCALLTYPE QueryMaster2(BSTR, BSTR, BSTR, IRedundancyNotify*,
                                               DWORD* pdwCookie) override;
        HRESULT STDMETHODCALLTYPE CancelQueryMaster2(DWORD) override;
        HRESULT STDMETHODCALLTYPE QueryMasterSync2(BSTR, BSTR, BSTR, LONG* plStatePC1,
                                                   LONG* plStatePC2) override;
        std::atomic<DWORD> nextCookie{1};
        std::atomic<long> open{0};
    };
    struct MCInfoFactory final : Uncounted<IClassFactory> {
        HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** ppv) override;
        HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
        MCInfo* mcInfo = nullptr;
    };

    MCInfo m_mcInfo;
    PreferredServers m_preferred;
    Redundancy m_redundancy;
    MCInfoFactory m_factory;
    HRESULT m_status = S_OK;
    comkit::ScopedClassRegistration m_mcInfoClass;
};

// The rows of the load benchmarks: every second server a redundant pair (its preferred host PC2),
// the others single servers, as in bench/config_bench.cpp.
std::vector<CheapServices::Row> LoadBenchmarkRows(int servers);

// A core of a server computer over cheap services whose server list has `servers` rows. The
// services outlive the core. Construct and destroy on one thread; it joins the multithreaded
// apartment for its lifetime.
class CheaplyLoadedCore {
  public:
    explicit CheaplyLoadedCore(int servers);
    ~CheaplyLoadedCore();
    CheaplyLoadedCore(const CheaplyLoadedCore&) = delete;
    CheaplyLoadedCore& operator=(const CheaplyLoadedCore&) = delete;

    HRESULT Status() const { return m_services.Status(); }
    CLtoMxBase& Core() { return m_core; }
    CheapServices& Services() { return m_services; }
    // Empties the table; the entries end their registrations after the lock.
    void Clear();
    size_t TableSize();

  private:
    HRESULT m_hrCom;
    CheapServices m_services;
    CLtoMxBase m_core;
};

}  // namespace ttmx::bench
