// For tests: prefixed names and server prefixes as callers might pass them, through the nine
// forwarded calls and GetAllServerPrefixes of one started multiplexer object over the stand-ins'
// default plant, whose hosts are all up. Oracle: a call whose prefix names a server (the own
// prefix, a local keyword or no prefix: the local server; any other prefix: the plant server of
// that name, compared as the table compares) reaches that server once, with the first argument the
// selector gives it, and only such a call succeeds; a call whose prefix names no server reaches
// no server and fails. When the process ends
// the object is released, and nothing is left registered or connected.
#include <memory>
#include <string>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/critical_section.h"
#include "comkit/object.h"
#include "comkit/variant.h"
#include "core/server_prefix.h"
#include "mx/QvTTMx.h"
#include "platform/win32.h"
#include "standins/standin_services.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/core_test_peer.h"

namespace ttmx::fuzz {
namespace {

using standins::FakeTagTableServer;
using standins::ObjectPtr;

// Where a method's selector stands among the arguments its server records.
enum class Selector { Split, Prefix, State };
struct Method {
    const wchar_t* name;
    Selector selector;
    size_t loggedIndex;
};
constexpr Method kMethods[] = {
    {L"ReadTagData", Selector::Split, 0},
    {L"GetAllTypes", Selector::Prefix, 0},
    {L"EnumData", Selector::Prefix, 1},
    {L"ReadTagProperty", Selector::Split, 0},
    {L"GetAllAreaPrefixes", Selector::Prefix, 0},
    {L"EnumTagsForTagPointByTag", Selector::Prefix, 0},
    {L"ReadTagPropertiesForTagPointByTag", Selector::Split, 0},
    {L"GetAvailableTagStates", Selector::State, 0},
    {L"GetCurrentTagStates", Selector::State, 0},
};

const wchar_t* const kFragments[] = {
    L"Plant7",      L"plant7",      L"PLANT8",    L"Plant8",    L"Plant9", L"pLANT9", L"@default",
    L"@DEFAULT",    L"@local",      L"LocalHost", L"localhost", L"Plant1", L"",       L"Motor1.Speed",
    L"Tank1.Level", L"::",          L":",         L":::",       L"\u0130", L"x",      L"Plant7::",
    L"@local::",    L"localhost::", L"\u00c4"};

// The started object and the services behind it, for the whole run.
class Rig {
  public:
    Rig() {
        FUZZ_CHECK(SUCCEEDED(m_apartment));
        FUZZ_CHECK(m_services.Status() == S_OK);
        auto& redundancy = m_services.RedundancyState();
        redundancy.SetHostState(L"PC7A", 1);
        redundancy.SetHostState(L"PC7B", 2);
        redundancy.SetHostState(L"PC8A", 2);
        redundancy.SetHostState(L"PC8B", 1);
        comkit::CComObject<CTTMx>* created = nullptr;
        FUZZ_CHECK(comkit::CComObject<CTTMx>::CreateInstance(&created) == S_OK);
        m_mx = comkit::CComPtr<IQvTTMx>(created);
        m_object = created;
        m_ownPrefix = CLtoMxBaseTestPeer::SettingsOf(*created).ownPrefix.value_or(L"");
        m_servers.push_back(&m_services.LocalServer());
        for (const std::wstring& host : m_services.Plant().Hosts()) {
            if (ObjectPtr<FakeTagTableServer> server = m_services.ServerForHost(host)) {
                m_remote.push_back(server);
                m_servers.push_back(server.Get());
            }
        }
    }
    ~Rig() {
        m_object = nullptr;
        m_mx.Release();
        FUZZ_CHECK(m_services.RedundancyState().RegistrationCount() == 0);
        FUZZ_CHECK(m_services.Proxies().LiveProxyCount() == 0);
    }

    CTTMx& Object() { return *m_object; }
    IQvTTMx& Mx() { return *m_mx.Get(); }
    const std::wstring& OwnPrefix() const { return m_ownPrefix; }
    const std::wstring& LocalServerName() { return m_services.LocalServer().ServerName(); }
    const std::vector<FakeTagTableServer*>& Servers() const { return m_servers; }
    std::vector<std::wstring> PlantServerNames() const {
        std::vector<std::wstring> names;
        for (const auto& server : m_services.Plant().Servers()) {
            names.push_back(server.name);
        }
        return names;
    }

  private:
    HRESULT m_apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    standins::StandinServices m_services;
    comkit::CComPtr<IQvTTMx> m_mx;
    CTTMx* m_object = nullptr;
    std::wstring m_ownPrefix;
    std::vector<ObjectPtr<FakeTagTableServer>> m_remote;
    std::vector<FakeTagTableServer*> m_servers;
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

std::wstring MakeSelector(FuzzInput& input) {
    std::wstring text;
    const int fragments = input.Byte() % 5;
    for (int i = 0; i < fragments; ++i) {
        if (input.Byte() % 8 == 0) {
            text += static_cast<wchar_t>(input.Byte() % 4 == 0 ? 0 : 0x20 + input.Byte());
        } else {
            text += input.Pick(kFragments);
        }
    }
    return text;
}

bool EqualsAsciiNoCase(const std::wstring& text, const wchar_t* keyword) {
    const std::wstring word(keyword);
    if (text.size() != word.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        auto lower = [](wchar_t c) {
            return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
        };
        if (lower(text[i]) != lower(word[i])) {
            return false;
        }
    }
    return true;
}

bool SameNoCase(const std::wstring& a, const std::wstring& b) {
    comkit::CComBSTR x(static_cast<int>(a.size()), a.data());
    comkit::CComBSTR y(static_cast<int>(b.size()), b.data());
    return CompareNoCase(x, y) == 0;
}

// The prefix a selector names and the first argument its server gets.
void Select(Selector kind, const std::wstring& selector, std::wstring* prefix, std::wstring* first) {
    const size_t separator = selector.find(L"::");
    switch (kind) {
        case Selector::Split:
            *prefix = separator == std::wstring::npos ? L"" : selector.substr(0, separator + 2);
            *first = selector.substr(prefix->size());
            return;
        case Selector::Prefix:
            *prefix = selector.empty() || separator != std::wstring::npos ? selector : selector + L"::";
            *first = selector;
            return;
        case Selector::State:
            *prefix = selector;
            first->clear();
            return;
    }
}

// The plant server that a prefix names on this computer (a server with its own prefix and no
// default server), or empty when it names none.
std::wstring ServerNamed(Rig& rig, const std::wstring& prefix) {
    if (prefix.empty() || EqualsAsciiNoCase(prefix, L"@local::") ||
        EqualsAsciiNoCase(prefix, L"localhost::") || SameNoCase(prefix, rig.OwnPrefix())) {
        return rig.LocalServerName();
    }
    if (EqualsAsciiNoCase(prefix, L"@default::")) {
        return L"";
    }
    for (const std::wstring& name : rig.PlantServerNames()) {
        if (SameNoCase(prefix, name + L"::")) {
            return name;
        }
    }
    return L"";
}

HRESULT Call(Rig& rig, size_t method, BSTR selector, FuzzInput& input) {
    CTTMx& mx = rig.Object();
    comkit::CComVariant a, b;
    LONG number = 0;
    DATE time = 0;
    comkit::CComBSTR unit;
    const LONG argument = static_cast<LONG>(input.Byte()) - 8;
    switch (method) {
        case 0:
            return mx.ReadTagData(selector, a.put(), &number, &time, unit.put());
        case 1:
            return mx.GetAllTypes(selector, a.put());
        case 2:
            return mx.EnumData(argument, selector, a.put(), input.Byte() % 4);
        case 3:
            a = comkit::CComVariant(L"Description");
            return mx.ReadTagProperty(selector, a.put(), b.put());
        case 4:
            return mx.GetAllAreaPrefixes(selector, a.put());
        case 5:
            a = comkit::CComVariant(L"Motor1.Speed");
            return mx.EnumTagsForTagPointByTag(selector, a.put(), 0);
        case 6:
            return mx.ReadTagPropertiesForTagPointByTag(selector, a.put());
        case 7:
            return mx.GetAvailableTagStates(selector, 0x409, a.put(), b.put());
        default:
            a = comkit::CComVariant(L"Motor1.Speed");
            return mx.GetCurrentTagStates(selector, 0x409, 0, a.put(), b.put());
    }
}

void CheckForwardedCall(Rig& rig, size_t method, const std::wstring& selectorText, FuzzInput& input) {
    for (FakeTagTableServer* server : rig.Servers()) {
        server->Log().Clear();
    }
    comkit::CComBSTR selector(static_cast<int>(selectorText.size()), selectorText.data());
    const HRESULT hr = Call(rig, method, selector, input);

    std::wstring prefix, first;
    Select(kMethods[method].selector, selectorText, &prefix, &first);
    const std::wstring expected = ServerNamed(rig, prefix);
    FakeTagTableServer* answered = nullptr;
    for (FakeTagTableServer* server : rig.Servers()) {
        const size_t calls = server->Log().Size();
        FUZZ_CHECK(calls <= 1);
        if (calls == 1) {
            FUZZ_CHECK(answered == nullptr);  // one server per call
            answered = server;
        }
    }
    if (expected.empty()) {
        FUZZ_CHECK(FAILED(hr));
        FUZZ_CHECK(answered == nullptr);
        return;
    }
    // Every host is up and every pair has a master, so a prefix that names a server reaches it,
    // whatever that server then answers.
    FUZZ_CHECK(answered != nullptr);
    FUZZ_CHECK(answered->ServerName() == expected);
    const auto call = answered->Log().Calls().at(0);
    FUZZ_CHECK(call.method == kMethods[method].name);
    FUZZ_CHECK(call.Text(kMethods[method].loggedIndex) == first);
}

void CheckServerPrefixes(Rig& rig, FuzzInput& input) {
    comkit::CComBSTR prefixes;
    const LONG onlyRunning = input.Byte() % 3;
    const LONG paranoid = input.Byte() % 3;
    FUZZ_CHECK(rig.Mx().GetAllServerPrefixes(onlyRunning, paranoid, prefixes.put()) == S_OK);
    const std::wstring text(TextOf(prefixes));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\x3', start);
        end = end == std::wstring::npos ? text.size() : end;
        const std::wstring prefix = text.substr(start, end - start);
        FUZZ_CHECK(prefix.size() > 2 && prefix.ends_with(L"::"));
        start = end + 1;
    }
    FUZZ_CHECK(rig.Mx().GetAllServerPrefixes(onlyRunning, paranoid, nullptr) == E_FAIL);
}

}  // namespace
}  // namespace ttmx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ttmx::fuzz;
    Rig& rig = TheRig();
    FuzzInput input(data, size);
    for (int calls = 0; calls < 8 && !input.AtEnd(); ++calls) {
        const size_t method = input.Byte() % (std::size(kMethods) + 1);
        if (method == std::size(kMethods)) {
            CheckServerPrefixes(rig, input);
        } else {
            CheckForwardedCall(rig, method, MakeSelector(input), input);
        }
    }
    return 0;
}
