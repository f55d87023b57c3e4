// A routing core over the stand-in services, as the configuration discovery finds it before
// start-up has loaded anything: named "TTMx", holding the redundancy state service, with an empty
// server table. The stand-ins register every class and point the runtime library's functions at
// their distributed configuration.
#pragma once

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "comkit/critical_section.h"
#include "core/lto_mx_base.h"
#include "core/server_prefix.h"
#include "standins/oltrix50_standin.h"
#include "standins/standin_services.h"

namespace ttmx::test {

inline constexpr const wchar_t* kTestProjectPath = L"C:\\Projects\\Plant\\Plant.mcp";

// What a test reads of one server entry, copied under the table lock.
struct EntryView {
    std::wstring prefix;
    std::wstring pc1;
    std::wstring pc2;
    std::wstring preferred;
    DWORD cookie = 0;
    LONG activeHost = 0;
    LONG reloadMark = 0;
    const CServerEntryMx* address = nullptr;
};

// Public, so that the steps of case tables can reach the stand-ins through a fixture reference.
class ConfigTest : public testing::Test {
  public:
    explicit ConfigTest(standins::StandinOptions options = {}) { Start(options); }
    ~ConfigTest() override { Stop(); }

    // A new core over new stand-ins (the old core is destroyed first).
    void Start(standins::StandinOptions options = {}) {
        Stop();
        m_services =
            std::make_unique<standins::StandinServices>(standins::SimulatedPlant::MakeDefault(), options);
        ASSERT_EQ(m_services->Status(), S_OK);
        m_core = std::make_unique<CLtoMxBase>();
        std::wcscpy(m_core->m_wszName, L"TTMx");
        m_core->m_spRedundancyState = &m_services->RedundancyState();
    }
    void Stop() {
        m_core.reset();
        m_services.reset();
    }

    CLtoMxBase& Core() { return *m_core; }
    standins::StandinServices& Services() { return *m_services; }
    standins::FakeRedundancyState& Redundancy() { return m_services->RedundancyState(); }
    standins::FakeMCInfo& MCInfo() { return m_services->MCInfo(); }
    standins::FakeDistConf& DistConf() { return m_services->DistConf(); }
    standins::Oltrix50Settings& Oltrix50() { return standins::Oltrix50Settings::Instance(); }

    std::vector<EntryView> Table() {
        std::vector<EntryView> views;
        ServersLock lock(m_core->m_csServers);
        for (const auto& [key, entry] : m_core->m_mapServers) {
            views.push_back(EntryView{
                std::wstring(TextOf(key)), std::wstring(TextOf(entry.m_bstrPC1)),
                std::wstring(TextOf(entry.m_bstrPC2)), std::wstring(TextOf(entry.m_bstrPreferredPC)),
                entry.m_dwRedundancyCookie, entry.m_nActiveHostPC, entry.m_nReloadMark, &entry});
        }
        return views;
    }
    // The table as "prefix pc1 pc2 preferred" lines, for comparisons of a whole table.
    std::vector<std::wstring> TableText() {
        std::vector<std::wstring> lines;
        for (const EntryView& view : Table()) {
            lines.push_back(view.prefix + L" " + view.pc1 + L" " + view.pc2 + L" " + view.preferred);
        }
        return lines;
    }
    CServerEntryMx* Entry(const wchar_t* prefix) {
        comkit::CComBSTR key(prefix);
        ServersLock lock(m_core->m_csServers);
        return m_core->FindServer(key);
    }
    CServerEntryMx& AddServer(const wchar_t* prefix, const wchar_t* pc1, const wchar_t* pc2,
                              const wchar_t* preferred = L"") {
        comkit::CComBSTR p(prefix), a(pc1), b(pc2), pref(preferred);
        ServersLock lock(m_core->m_csServers);
        return m_core->InsertServer(p, a, b, pref);
    }
    std::wstring DefaultServer() {
        ServersLock lock(m_core->m_csServers);
        return std::wstring(TextOf(m_core->m_bstrDefaultServer));
    }

  private:
    std::unique_ptr<standins::StandinServices> m_services;
    std::unique_ptr<CLtoMxBase> m_core;
};

// "0x%08x" of a result code.
inline std::wstring HexOf(HRESULT hr) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08x", static_cast<unsigned>(hr));
    return text;
}

}  // namespace ttmx::test
