// A routing core over the stand-in services, configured as a server computer ("Local::") whose
// table holds the default plant's servers: Plant7 on PC7A/PC7B, Plant8 on PC8A/PC8B and Plant9 on
// PC9. The generic proxy class is registered for the test's life; every host starts in
// kRedundancyStateFirstRank.
#pragma once

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>

#include "comkit/critical_section.h"
#include "core/lto_mx_base.h"
#include "standins/fake_generic_proxy.h"
#include "standins/fake_redundancy_state.h"
#include "standins/simulated_plant.h"
#include "standins/standin_class_factory.h"
#include "tests/support/lock_probe.h"

namespace ttmx::test {

class RemoteServerTest : public testing::Test {
  public:  // the case tables of the tests arrange the fixture directly
    RemoteServerTest()
        : m_plant(standins::SimulatedPlant::MakeDefault()),
          m_hub(std::make_shared<standins::GenericProxyHub>(m_plant)),
          m_proxyClass(CLSID_CGenericProxy, CLSCTX_INPROC_SERVER, [hub = m_hub](REFIID riid, void** ppv) {
              standins::ObjectPtr<standins::FakeGenericProxy> proxy;
              HRESULT hr = standins::FakeGenericProxy::Create(hub, &proxy);
              return FAILED(hr) ? hr : proxy->QueryInterface(riid, ppv);
          }) {
        EXPECT_EQ(m_proxyClass.Result(), S_OK);
        standins::FakeRedundancyState::Create(&m_redundancy);
        for (const wchar_t* host : {L"PC7A", L"PC7B", L"PC8A", L"PC8B", L"PC9"}) {
            m_redundancy->SetHostState(host, kRedundancyStateFirstRank);
        }
        m_core = std::make_unique<CLtoMxBase>();
        CLtoMxBase& core = *m_core;
        std::wcscpy(core.m_wszName, L"TTMx");
        core.m_iidServer = IID_IQvTTForLTORTApplications;
        core.m_bstrProxyProgID = kTagTableProxyProgId;
        core.m_bstrProjectPath = L"C:\\Plants\\Plant.mcp";
        core.m_bstrOwnPrefix = L"Local::";
        core.m_spRedundancyState = m_redundancy.Get();
        AddServer(L"Plant7::", L"PC7A", L"PC7B");
        AddServer(L"Plant8::", L"PC8A", L"PC8B");
        AddServer(L"Plant9::", L"PC9", L"");
    }
    ~RemoteServerTest() override { m_core.reset(); }

    CServerEntryMx& AddServer(const wchar_t* prefix, const wchar_t* pc1, const wchar_t* pc2,
                              const wchar_t* preferred = L"") {
        comkit::CComBSTR p(prefix), a(pc1), b(pc2), pref(preferred);
        ServersLock lock(m_core->m_csServers);
        return m_core->InsertServer(p, a, b, pref);
    }
    CServerEntryMx* Entry(const wchar_t* prefix) {
        comkit::CComBSTR p(prefix);
        ServersLock lock(m_core->m_csServers);
        return m_core->FindServer(p);
    }
    // GetInterfaceForServer as the multiplexer calls it, with the host output.
    HRESULT Get(const wchar_t* prefix, comkit::CComPtr<IQvTTForLTORTApplications>* server,
                std::wstring* host = nullptr) {
        comkit::CComBSTR p(prefix);
        comkit::CComPtr<IUnknown> unknown;
        comkit::CComBSTR hostName;
        HRESULT hr = m_core->GetInterfaceForServer(p, unknown.put(), hostName.put());
        *server = static_cast<IQvTTForLTORTApplications*>(unknown.Get());
        if (host) {
            *host = std::wstring(TextOf(hostName));
        }
        return hr;
    }
    LONG ServerRefs(const wchar_t* host) { return m_hub->ServerForHost(host)->RefCount(); }

    std::shared_ptr<standins::SimulatedPlant> m_plant;
    std::shared_ptr<standins::GenericProxyHub> m_hub;
    standins::ScopedStandinClass m_proxyClass;
    standins::ObjectPtr<standins::FakeRedundancyState> m_redundancy;
    std::unique_ptr<CLtoMxBase> m_core;
};

}  // namespace ttmx::test
