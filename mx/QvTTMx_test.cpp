/*
 * Exercises the tag-table multiplexer against simulated plants whose servers log each call they
 * receive. A rig wires an unstarted object to a small table of servers. One table of method
 * descriptions then runs the nine forwarded calls through the same checks: routing, argument
 * passing, null arguments, failing results, trace text, reference counts and failed string
 * allocations. Separate tests cover the name splitter, the interface map, the prefix listing and
 * creation through the class object. A test has to pick a connected or an unconnected rig on
 * purpose, because an unconnected one shows whether the core was asked at all, while a connected
 * one keeps reference counts steady.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comkit/bstr.h"
#include "mx/QvTTMx.h"
#include "services/generic_proxy.h"
#include "services/redundancy.h"
#include "standins/standin_services.h"
#include "tests/support/core_settings.h"
#include "tests/support/guarded_string.h"
#include "tests/support/hresult_text.h"
#include "tests/support/trace_capture.h"
#include "tests/support/unstarted_mx.h"
#include "tests/support/core_test_peer.h"

namespace ttmx {
namespace {

using standins::FakeTagTableServer;
using standins::LoggedArgument;
using standins::LoggedCall;
using standins::ObjectPtr;
using standins::SimulatedPlant;
using standins::StandinOptions;
using standins::StandinServices;
using standins::TagTableMethod;
using test::HexOf;
using test::TraceCapture;
using test::UnstartedMx;

// A failure code of the server's own, which the object must pass on unchanged.
constexpr HRESULT kServerFailure = static_cast<HRESULT>(0x80041101L);

// Builds the head that the object's trace texts share, so that tests can compare whole strings.
// Prefix(55, L"ReadTagData") gives "TTMx QvTTMx 55 CTTMx::ReadTagData()". The number is part of
// the compared text, so a changed number in the object's trace fails the tests until the tables
// here are changed too.
std::wstring Prefix(int line, const std::wstring& method) {
    return L"TTMx QvTTMx " + std::to_wstring(line) + L" CTTMx::" + method + L"()";
}
// The German wording and the closing CR LF are compared literally.
std::wstring NullLine(const std::wstring& method, int line) {
    return Prefix(line, method) + L" mindestens 1 Argument ist NULL; return E_POINTER\r\n";
}
// The trace text for a call that got no server interface from the core; the code shown is the one
// the call returns.
std::wstring SelectionLine(const std::wstring& method, int line, HRESULT hr) {
    return Prefix(line, method) + L" GetInterfaceForServer() hr = " + HexOf(hr) + L"\r\n";
}
// The pointer name in the text is the same for all nine methods, also for those that IQvTTRTServer
// declares, because the object holds each server by its applications interface.
std::wstring ServerLine(const std::wstring& method, int line, HRESULT hr) {
    return Prefix(line, method) + L" pIQvTTForLTORTApplications->" + method + L"() hr = " + HexOf(hr) +
           L"\r\n";
}

// --- SplitPrefixedName ----------------------------------------------------------------------

TEST(SplitPrefixedName, SplitsAtTheFirstSeparator) {
    struct Case {
        const wchar_t* text;
        const wchar_t* prefix;
        const wchar_t* name;
    };
    // The odd rows fix the search rule. In "a:::b" the first "::" starts at index 1, so the prefix
    // takes three characters and ":b" is left. In "a:b:c" no two colons touch, so nothing is split
    // off. "::x" has its separator at index 0 and yields the prefix "::", not an empty one.
    const Case cases[] = {
        {L"Plant7::Motor1.Speed", L"Plant7::", L"Motor1.Speed"},
        {L"Motor1", L"", L"Motor1"},
        {L"a::b::c", L"a::", L"b::c"},
        {L"::x", L"::", L"x"},
        {L"Plant7::", L"Plant7::", L""},
        {L"a:b:c", L"", L"a:b:c"},
        {L"a:::b", L"a::", L":b"},
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
        comkit::CComBSTR text(c.text);
        // Outputs that already hold strings: they are freed (the leak checker would see it) and
        // replaced.
        comkit::CComBSTR prefix(L"old prefix");
        comkit::CComBSTR name(L"old name");
        // The address of the raw member is passed so that the function itself meets the old string
        // and has to deal with it.
        ASSERT_TRUE(SplitPrefixedName(text, &prefix.m_str, &name.m_str));
        // Null is checked apart from the text, since by BSTR convention a null string and an empty
        // one mean the same and a comparison with "" need not tell them apart.
        ASSERT_NE(prefix.Get(), nullptr) << "an empty prefix is an allocated string";
        ASSERT_NE(name.Get(), nullptr);
        EXPECT_EQ(std::wstring(prefix.View()), c.prefix);
        EXPECT_EQ(std::wstring(name.View()), c.name);
    }
}

TEST(SplitPrefixedName, FillsOnlyTheOutputsAskedFor) {
    comkit::CComBSTR text(L"Plant7::Motor1");
    comkit::CComBSTR prefix(L"stale");
    ASSERT_TRUE(SplitPrefixedName(text, &prefix.m_str, nullptr));
    EXPECT_EQ(std::wstring(prefix.View()), L"Plant7::");
    comkit::CComBSTR name(L"stale");
    ASSERT_TRUE(SplitPrefixedName(text, nullptr, &name.m_str));
    EXPECT_EQ(std::wstring(name.View()), L"Motor1");
    // With no output wanted there is nothing to copy, and the result is still true: it reports a
    // usable input, not that something was written.
    EXPECT_TRUE(SplitPrefixedName(text, nullptr, nullptr));
}

TEST(SplitPrefixedName, NullTextLeavesTheOutputsUntouched) {
    comkit::CComBSTR prefix(L"kept prefix");
    comkit::CComBSTR name(L"kept name");
    // The raw pointers are kept so that a free followed by a new copy of equal text would also
    // show up as a change.
    const BSTR prefixBefore = prefix.Get();
    const BSTR nameBefore = name.Get();
    EXPECT_FALSE(SplitPrefixedName(nullptr, &prefix.m_str, &name.m_str));
    EXPECT_EQ(prefix.Get(), prefixBefore);
    EXPECT_EQ(name.Get(), nameBefore);
    EXPECT_EQ(std::wstring(prefix.View()), L"kept prefix");
}

// --- Interfaces -----------------------------------------------------------------------------

TEST(MxInterfaces, AnswersItsMapWithTheFixedFaces) {
    comkit::CComPtr<UnstartedMx> mx = UnstartedMx::Create();
    ASSERT_TRUE(mx);
    UnstartedMx* object = mx.Get();
    // Each base class sits at its own address inside the object, so converting to the interface
    // first and to void* afterwards records which face is meant. Going straight from the object to
    // IQvTTRTServer would be ambiguous, since that interface is reached both through its own
    // implementation base and through the applications interface.
    void* const identity = static_cast<IQvTTMx*>(object);
    void* const applications = static_cast<IQvTTForLTORTApplications*>(object);
    struct Case {
        const wchar_t* name;
        const IID* iid;
        void* face;
    };
    const Case cases[] = {
        {L"IUnknown", &IID_IUnknown, identity},
        {L"IQvTTMx", &IID_IQvTTMx, identity},
        {L"IQvTTForLTORTApplications", &IID_IQvTTForLTORTApplications, applications},
        {L"IQvTTRTServer", &IID_IQvTTRTServer,
         static_cast<IQvTTRTServer*>(static_cast<IQvTTForLTORTApplications*>(object))},
        {L"IDispatch", &IID_IDispatch,
         static_cast<IDispatch*>(static_cast<IQvTTForLTORTApplications*>(object))},
        {L"ISupportErrorInfo", &IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(object)},
    };
    // If both faces had one address, the table could not tell a wrong map entry from a right one.
    ASSERT_NE(identity, applications);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        void* face = nullptr;
        ASSERT_EQ(mx->QueryInterface(*c.iid, &face), S_OK);
        EXPECT_EQ(face, c.face);
        // One reference belongs to `mx`, the second to the face just handed out.
        EXPECT_EQ(mx->RefCount(), 2);
        // Every face leads back to the one identity.
        void* unknown = nullptr;
        // COM requires that a query for IUnknown gives the same pointer from whichever interface
        // it starts. The cast to IUnknown* is valid for every row because each face derives from
        // it, and COM places its three methods first.
        ASSERT_EQ(static_cast<IUnknown*>(face)->QueryInterface(IID_IUnknown, &unknown), S_OK);
        EXPECT_EQ(unknown, identity);
        static_cast<IUnknown*>(unknown)->Release();
        static_cast<IUnknown*>(face)->Release();
        // Both extra references are gone again, so the next row starts from the same count.
        EXPECT_EQ(mx->RefCount(), 1);
    }
}

TEST(MxInterfaces, RefusesEveryOtherInterface) {
    comkit::CComPtr<UnstartedMx> mx = UnstartedMx::Create();
    ASSERT_TRUE(mx);
    const GUID unrelated = {0x5a1b2c3d, 0x0001, 0x4e5f, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
    // These are interfaces of the services around the object, plus two identifiers that name no
    // interface of it: its own class identifier and an arbitrary GUID. Answering one of the
    // service interfaces would expose the inside of the core to callers.
    const IID* refused[] = {&IID_IClassFactory,
                            &IID_IConnectionPointContainer,
                            &IID_IQvGenericProxy,
                            &IID_IQvGenericInfo,
                            &IID_IRedundancyState2,
                            &IID_IRedundancyNotify,
                            &IID_IQvProjectAsoNotifySink,
                            &CLSID_QvTTMx,
                            &unrelated};
    for (const IID* iid : refused) {
        void* face = &mx;  // not null, so that clearing it shows
        EXPECT_EQ(mx->QueryInterface(*iid, &face), E_NOINTERFACE);
        EXPECT_EQ(face, nullptr);
        // A refused query must not leave a reference behind, or the object would never be
        // destroyed.
        EXPECT_EQ(mx->RefCount(), 1);
    }
}

TEST(MxInterfaces, SupportsErrorInfoForItsThreeInterfacesOnly) {
    comkit::CComPtr<UnstartedMx> mx = UnstartedMx::Create();
    ASSERT_TRUE(mx);
    struct Case {
        const IID* iid;
        HRESULT expected;
    };
    // S_FALSE is a success code, so the results are compared exactly; SUCCEEDED() would accept
    // every row. IDispatch is answered by QueryInterface and yet gives S_FALSE here, so the two
    // lists are not the same.
    const Case cases[] = {
        {&IID_IQvTTMx, S_OK},
        {&IID_IQvTTForLTORTApplications, S_OK},
        {&IID_IQvTTRTServer, S_OK},
        {&IID_IDispatch, S_FALSE},
        {&IID_IUnknown, S_FALSE},
        {&IID_ISupportErrorInfo, S_FALSE},
        {&IID_IQvGenericProxy, S_FALSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mx->InterfaceSupportsErrorInfo(*c.iid), c.expected);
    }
}

// --- The rig: an object over a core wired to stand-in services -----------------------------

// Servers of the rig's table, each on its own host, and the local server.
//   "Plant7::" -> server Plant7 on PC7A, "a::" -> Alpha on PCA, "a::b" -> AB on PCAB;
//   the empty prefix -> the local server (Local on PCL), as on a server computer whose own
//   prefix is "Own::".
class Rig {
  public:
    // With `connect` false the core has no proxy and no local server yet, which CoreWasAsked() and
    // the tests of failing connections need. With true every server is connected in advance, so
    // that a later difference in reference counts comes from the call under test.
    explicit Rig(bool connect) {
        auto plant = std::make_shared<SimulatedPlant>();
        plant->AddServer(L"Plant7", L"PC7A");
        plant->AddServer(L"Alpha", L"PCA");
        plant->AddServer(L"AB", L"PCAB");
        plant->AddServer(L"Local", L"PCL");
        StandinOptions options;
        options.localHost = L"PCL";
        services = std::make_unique<StandinServices>(plant, options);
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(services->Status(), S_OK);
        for (const wchar_t* host : {L"PC7A", L"PCA", L"PCAB"}) {
            services->RedundancyState().SetHostState(host, kRedundancyStateFirstRank);
        }
        servers[L"Plant7"] = services->ServerForHost(L"PC7A");
        servers[L"Alpha"] = services->ServerForHost(L"PCA");
        servers[L"AB"] = services->ServerForHost(L"PCAB");
        // The downcast is not checked at run time: it holds only as long as the services create
        // their local server as a CComObject wrapper.
        servers[L"Local"] = ObjectPtr<FakeTagTableServer>(
            static_cast<comkit::CComObject<FakeTagTableServer>*>(&services->LocalServer()));

        mx = UnstartedMx::Create();
        test::ConfigureCore(*mx.Get(), test::MultiplexerSettings());
        test::ConfigureCore(*mx.Get(),
                            {.ownPrefix = L"Own::", .redundancyState = &services->RedundancyState()});
        {
            // The table lock is held for the inserts alone. The inner block ends before
            // GetInterfaceForServer() is called below, so the connecting step runs without it.
            ServersLock lock(CLtoMxBaseTestPeer::TableLock(*mx.Get()));
            const comkit::CComBSTR none(L"");
            // "a::b" begins with the other entry "a::" on purpose. A selector "a::b" therefore
            // reaches Alpha when it is split and AB when it is taken whole, which tells the two
            // ways of selecting apart.
            for (auto [prefix, host] :
                 {std::pair{L"Plant7::", L"PC7A"}, {L"a::", L"PCA"}, {L"a::b", L"PCAB"}}) {
                mx->InsertServer(comkit::CComBSTR(prefix), comkit::CComBSTR(host), none, none);
            }
        }
        if (connect) {
            // Every server's interface once, so the core holds its proxies and the local server
            // from here on and the calls under test change no cache. (The first connection traces
            // that no host was notified yet.)
            TraceCapture quiet;
            for (const wchar_t* prefix : {L"Plant7::", L"a::", L"a::b", L""}) {
                comkit::CComPtr<IUnknown> server;
                EXPECT_EQ(mx->GetInterfaceForServer(comkit::CComBSTR(prefix), server.put(), nullptr), S_OK)
                    << "prefix '" << prefix << "'";
            }
        }
        // Whatever the servers logged while connecting is dropped, so every test starts from empty
        // logs.
        ForgetCalls();
    }

    // at() throws for a name the rig does not have, where operator[] would add a null entry and
    // then dereference it.
    FakeTagTableServer& Server(const std::wstring& name) { return *servers.at(name).Get(); }

    // Clears the logs only. Results set with SetResult() stay in force, so a test may set them
    // once and call this before each case.
    void ForgetCalls() {
        for (auto& [name, server] : servers) {
            server->Log().Clear();
        }
    }
    // The counts include the rig's own references, so a single number says little. Tests take one
    // snapshot before a call and one after it; a higher count is a leaked interface, a lower one a
    // release too many.
    std::map<std::wstring, LONG> RefCounts() {
        std::map<std::wstring, LONG> counts;
        for (auto& [name, server] : servers) {
            counts[name] = server->RefCount();
        }
        return counts;
    }
    // Names of the servers that received any call, with the calls.
    std::map<std::wstring, std::vector<LoggedCall>> CallsReceived() {
        std::map<std::wstring, std::vector<LoggedCall>> received;
        for (auto& [name, server] : servers) {
            std::vector<LoggedCall> calls = server->Log().Calls();
            // Silent servers are left out, so a size of 1 proves that one server was called and no
            // other.
            if (!calls.empty()) {
                received[name] = calls;
            }
        }
        return received;
    }
    // Whether the object went to the core at all: a core that holds nothing yet creates the
    // local server or a generic proxy (after asking the redundancy state service) for any prefix.
    bool CoreWasAsked() {
        // Meaningful only for a rig built with `connect` false, since connecting already creates
        // proxies. ForgetCalls() does not reset these counters either, so a test that relies on a
        // false result needs a rig of its own.
        return services->Proxies().ProxiesCreated() != 0 ||
               services->Factory(CLSID_QvTTServer)->CreateCount() != 0 ||
               services->RedundancyState().Log().Size() != 0;
    }

    // Declared first, destroyed last: the object's core still holds proxies of these services.
    std::unique_ptr<StandinServices> services;
    // Keyed by server name, not by prefix; the `server` column of the selection table uses the
    // same keys.
    std::map<std::wstring, ObjectPtr<FakeTagTableServer>> servers;
    comkit::CComPtr<UnstartedMx> mx;
};

// --- The nine forwarded calls, described for a table ---------------------------------------

enum class Kind { Split, Prefix, State };

// Argument storage that the stand-in server may write into; cleared afterwards.
struct Outputs {
    VARIANT var[3];
    LONG quality = 0;
    DATE time = 0;
    BSTR unit = nullptr;
    Outputs() {
        for (VARIANT& v : var) {
            // A VARIANT has no constructor. Without this, VariantClear() in the destructor would
            // read a random type tag and might free a random pointer.
            VariantInit(&v);
        }
    }
    ~Outputs() {
        for (VARIANT& v : var) {
            // Frees strings or arrays that a server stored in the variant. One that was never
            // written is still VT_EMPTY, for which this does nothing.
            VariantClear(&v);
        }
        // `unit` is still null unless ReadTagData filled it, and SysFreeString() accepts null.
        SysFreeString(unit);
    }
};

// One call's arguments by position (0 is the first). The position `nullAt` is passed as null (a
// pointer or string) or 0 (a value); every position remembers what it was given.
class Arguments {
  public:
    // The default of -1 equals no position, so every argument is passed as it is.
    explicit Arguments(int nullAt = -1) : m_nullAt(nullAt) {}

    // Passes the selector on and notes its position, because it is the one argument that the
    // server may receive in another form. ExpectForwarded() uses the position to treat it
    // separately.
    BSTR Selector(int position, BSTR selector) {
        m_selectorAt = position;
        BSTR given = position == m_nullAt ? nullptr : selector;
        m_given[position] = LoggedArgument::String(given);
        return given;
    }
    template <class T>
    T* Pointer(int position, T* pointer) {
        // The address is recorded after the replacement, so the record holds what was really
        // passed, null included.
        T* given = position == m_nullAt ? nullptr : pointer;
        m_given[position] = LoggedArgument::Address(given);
        return given;
    }
    LONG Value(int position) {
        // Each position gets its own non-zero number, so swapped arguments are noticed: EnumData
        // passes 0x4100 as the start index and 0x4103 as the count. Zero is kept for the position
        // under test.
        const LONG given = position == m_nullAt ? 0 : 0x4100 + position;
        m_given[position] = LoggedArgument::Value(given);
        return given;
    }

    int SelectorAt() const { return m_selectorAt; }
    const std::map<int, LoggedArgument>& Given() const { return m_given; }

  private:
    int m_nullAt;
    // Stays -1 until Selector() has run.
    int m_selectorAt = -1;
    // Holds one entry for each argument passed, so its size is also the argument count that the
    // server's log must show.
    std::map<int, LoggedArgument> m_given;
};

using Invoke = HRESULT (*)(IQvTTForLTORTApplications* mx, BSTR selector, Arguments& args, Outputs& out);

// Describes one forwarded method so that each test can loop over all of them. `kind` tells what
// becomes of the selector: Split cuts a tag name at its first "::" and forwards the rest, Prefix
// forwards the caller's string itself, and State selects by the exact text and forwards an empty
// string.
struct ForwardedMethod {
    const wchar_t* name;
    TagTableMethod method;
    Kind kind;
    // Positions for which null must give E_POINTER. The positions not listed are plain numbers,
    // where 0 is a valid value.
    std::vector<int> required;
    // This and the next two are the numbers expected in the trace text for a null argument, for a
    // failed selection and for a failing server call.
    int nullLine;
    int selectionLine;
    int serverLine;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    Invoke invoke;
};

const std::vector<ForwardedMethod>& Methods() {
    // Built once, on the first call, and shared by all tests. A new forwarded method is covered by
    // the looping tests as soon as it has an entry here.
    static const std::vector<ForwardedMethod> methods = {
        {L"ReadTagData",
         TagTableMethod::ReadTagData,
         Kind::Split,
         {0, 1, 2, 3, 4},
         55,
         74,
         81,
         [](IQvTTForLTORTApplications* mx, BSTR s, Arguments& a, Outputs& o) {
             // Every argument goes through `a`, here and in the entries below. One that bypassed
             // it would be missing from the record, and the count check in ExpectForwarded() would
             // fail.
             BSTR tag = a.Selector(0, s);
             VARIANT* value = a.Pointer(1, &o.var[0]);
             LONG* quality = a.Pointer(2, &o.quality);
             DATE* time = a.Pointer(3, &o.time);
             BSTR* unit = a.Pointer(4, &o.unit);
             return mx->ReadTagData(tag, value, quality, time, unit);
         }},
        {L"GetAllTypes",
         TagTableMethod::GetAllTypes,
         Kind::Prefix,
         {0, 1},
         134,
         148,
         155,
         [](IQvTTForLTORTApplications* mx, BSTR s, Arguments& a, Outputs& o) {
             BSTR prefix = a.Selector(0, s);
             VARIANT* types = a.Pointer(1, &o.var[0]);
             return mx->GetAllTypes(prefix, types);
         }},
        {L"EnumData",
         TagTableMethod::EnumData,
         Kind::Prefix,
         {1, 2},
         173,
         187,
         194,
         [](IQvTTForLTORTApplications* mx, BSTR s, Arguments& a, Outputs& o) {
             LONG start = a.Value(0);
             // The only method whose selector is not its first argument, which is why its required
             // positions start at 1.
             BSTR prefix = a.Selector(1, s);
             VARIANT* names = a.Pointer(2, &o.var[0]);
             LONG count = a.Value(3);
             return mx->EnumData(start, prefix, names, count);
         }},
        {L"ReadTagProperty",
         TagTableMethod::ReadTagProperty,
         Kind::Split,
         {0, 1, 2},
         211,
         230,
         237,
         [](IQvTTForLTORTApplications* mx, BSTR s, Arguments& a, Outputs& o) {
             BSTR tag = a.Selector(0, s);
             // An input for the server, passed here as an empty variant. The object checks only
             // the pointer for null; what the variant holds is left to the server.
             VARIANT* property = a.Pointer(1, &o.var[0]);
             VARIANT* value = a.Pointer(2, &o.var[1]);
             return mx->ReadTagProperty(tag, property, value);
         }},
        {L"GetAllAreaPrefixes",
         TagTableMethod::GetAllAreaPrefixes,
         Kind::Prefix,
         {0, 1},
         97,
         111,
         118,
         [](IQvTTForLTORTApplications* mx, BSTR s, Arguments& a, Outputs& o) {
             BSTR prefix = a.Selector(0, s);
             VARIANT* areas = a.Pointer(1, &o.var[0]);
             return mx->GetAllAreaPrefixes(prefix, areas);
         }},
        {L"EnumTagsForTagPointByTag",
         TagTableMethod::EnumTagsForTagPointByTag,
         Kind::Prefix,
         {0, 1},
         254,
         268,
         275,
         [](IQvTTForLTORTApplications* mx, BSTR s, Arguments& a, Outputs& o) {
             BSTR prefix = a.Selector(0, s);
             VARIANT* tags = a.Pointer(1, &o.var[0]);
             LONG flags = a.Value(2);
             return mx->EnumTagsForTagPointByTag(prefix, tags, flags);
         }},
        {L"ReadTagPropertiesForTagPointByTag",
         TagTableMethod::ReadTagPropertiesForTagPointByTag,
         Kind::Split,
         {0, 1},
         292,
         311,
         318,
         [](IQvTTForLTORTApplications* mx, BSTR s, Arguments& a, Outputs& o) {
             BSTR tag = a.Selector(0, s);
             VARIANT* properties = a.Pointer(1, &o.var[0]);
             return mx->ReadTagPropertiesForTagPointByTag(tag, properties);
         }},
        {L"GetAvailableTagStates",
         TagTableMethod::GetAvailableTagStates,
         Kind::State,
         {0, 2, 3},
         334,
         342,
         349,
         [](IQvTTForLTORTApplications* mx, BSTR s, Arguments& a, Outputs& o) {
             BSTR prefix = a.Selector(0, s);
             // The language is a number, so position 1 is missing from the required list and 0
             // must reach the server.
             LONG language = a.Value(1);
             VARIANT* ids = a.Pointer(2, &o.var[0]);
             VARIANT* names = a.Pointer(3, &o.var[1]);
             return mx->GetAvailableTagStates(prefix, language, ids, names);
         }},
        {L"GetCurrentTagStates",
         TagTableMethod::GetCurrentTagStates,
         Kind::State,
         {0, 3, 4},
         363,
         371,
         378,
         [](IQvTTForLTORTApplications* mx, BSTR s, Arguments& a, Outputs& o) {
             BSTR prefix = a.Selector(0, s);
             LONG language = a.Value(1);
             LONG flags = a.Value(2);
             VARIANT* names = a.Pointer(3, &o.var[0]);
             VARIANT* states = a.Pointer(4, &o.var[1]);
             return mx->GetCurrentTagStates(prefix, language, flags, names, states);
         }},
    };
    return methods;
}

// A selector of the method's kind that names the server Plant7.
const wchar_t* Plant7Selector(Kind kind) {
    // "Plant7" alone is enough for the prefix kind, where the object finds the table's "Plant7::"
    // from it. The state kind is matched exactly and needs the separator written out.
    switch (kind) {
        case Kind::Split:
            return L"Plant7::Motor1";
        case Kind::Prefix:
            return L"Plant7";
        case Kind::State:
            return L"Plant7::";
    }
    // Reached only by a value outside the three enumerators; it gives the function a result on
    // every path.
    return L"";
}

// Names the face through which all nine methods can be called, as the applications interface also
// inherits the five of IQvTTRTServer.
IQvTTForLTORTApplications* Face(UnstartedMx* mx) {
    return static_cast<IQvTTForLTORTApplications*>(mx);
}

// Checks that `call` is the one the object forwarded: every argument but the selector as given,
// in its position; the selector's position holds `firstText` (and, for the prefix kind, is the
// caller's own string).
void ExpectForwarded(const LoggedCall& call, const ForwardedMethod& forwarded, const Arguments& args,
                     BSTR selector, const std::wstring& firstText) {
    EXPECT_EQ(call.method, forwarded.name);
    // Must stop here on a mismatch, because the loop indexes the logged arguments by position.
    // ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(call.arguments.size(), args.Given().size());
    for (const auto& [position, given] : args.Given()) {
        SCOPED_TRACE(testing::Message() << "argument " << position);
        const LoggedArgument& received = call.arguments[position];
        if (position == args.SelectorAt()) {
            ASSERT_EQ(received.kind, LoggedArgument::Kind::String);
            ASSERT_NE(received.pointer, nullptr);
            EXPECT_EQ(received.text, firstText);
            if (forwarded.kind == Kind::Prefix) {
                // Equal text is not enough for the prefix kind: the same address shows that no
                // copy was made.
                EXPECT_EQ(received.pointer, static_cast<const void*>(selector)) << "the caller's own string";
            }
        } else {
            EXPECT_EQ(received.kind, given.kind);
            // Equal addresses prove that the server writes straight into the caller's variables,
            // with no buffer of the object in between.
            EXPECT_EQ(received.pointer, given.pointer);
            EXPECT_EQ(received.number, given.number);
        }
    }
}

TEST(MxForwarding, NullRequiredArgumentReturnsEPointerWithoutAskingTheCore) {
    for (const ForwardedMethod& forwarded : Methods()) {
        for (int position : forwarded.required) {
            SCOPED_TRACE(testing::Message() << forwarded.name << " argument " << position);
            // A new unconnected rig for every position, 24 in all, because CoreWasAsked() cannot
            // be reset.
            Rig rig(false);
            comkit::CComBSTR selector(Plant7Selector(forwarded.kind));
            Arguments args(position);
            Outputs out;
            // Starts after the rig is built, so that only lines traced by the call itself are
            // compared.
            TraceCapture capture;
            EXPECT_EQ(forwarded.invoke(Face(rig.mx.Get()), selector, args, out), E_POINTER);
            // Comparing the whole list also proves that nothing else was traced.
            EXPECT_EQ(capture.Lines(),
                      std::vector<std::wstring>{NullLine(forwarded.name, forwarded.nullLine)});
            EXPECT_FALSE(rig.CoreWasAsked());
            EXPECT_TRUE(rig.CallsReceived().empty());
        }
    }
}

// One routing example: a selector of the given kind, the server it must reach and the text that
// server must see.
struct SelectionCase {
    Kind kind;
    const wchar_t* selector;
    const wchar_t* server;  // the rig's server that is to receive the call
    const wchar_t* first;   // what it receives in the selector's place
};

// The text "a::b" shows the difference between the kinds. As a tag name it is cut at the first
// "::", so Alpha receives "b", although a server with the prefix "a::b" exists. As a prefix or a
// state selector it stays whole and reaches AB. Empty selectors of all three kinds go to the local
// server.
const SelectionCase kSelectionCases[] = {
    {Kind::Split, L"Plant7::Motor1", L"Plant7", L"Motor1"},
    {Kind::Split, L"Motor1", L"Local", L"Motor1"},
    {Kind::Split, L"a::b::c", L"Alpha", L"b::c"},
    {Kind::Split, L"a::b", L"Alpha", L"b"},
    {Kind::Split, L"Plant7::", L"Plant7", L""},
    {Kind::Split, L"", L"Local", L""},
    {Kind::Prefix, L"Plant7", L"Plant7", L"Plant7"},
    {Kind::Prefix, L"Plant7::", L"Plant7", L"Plant7::"},
    {Kind::Prefix, L"a::b", L"AB", L"a::b"},
    {Kind::Prefix, L"a", L"Alpha", L"a"},
    {Kind::Prefix, L"", L"Local", L""},
    {Kind::State, L"Plant7::", L"Plant7", L""},
    {Kind::State, L"a::b", L"AB", L""},
    {Kind::State, L"", L"Local", L""},
};

TEST(MxForwarding, SelectsByTheSelectorAndPassesEveryArgumentOn) {
    Rig rig(true);
    for (const ForwardedMethod& forwarded : Methods()) {
        for (const auto& [name, server] : rig.servers) {
            // Set on every server, so that a call sent to the wrong one still succeeds there and
            // is then reported by that server's name. Without a set result the simulated server
            // would also refuse the tag Motor1, which it does not know.
            server->SetResult(forwarded.method, S_OK);
        }
        for (const SelectionCase& c : kSelectionCases) {
            if (c.kind != forwarded.kind) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << forwarded.name << " '" << c.selector << "'");
            rig.ForgetCalls();
            const auto countsBefore = rig.RefCounts();
            comkit::CComBSTR selector(c.selector);
            Arguments args;
            Outputs out;
            TraceCapture capture;
            EXPECT_EQ(forwarded.invoke(Face(rig.mx.Get()), selector, args, out), S_OK);
            // A successful call must trace nothing.
            EXPECT_TRUE(capture.Lines().empty());
            auto received = rig.CallsReceived();
            // ASSERT, because the following lines dereference begin(), which is not allowed on an
            // empty map.
            ASSERT_EQ(received.size(), 1u);
            ASSERT_EQ(received.begin()->first, c.server);
            ASSERT_EQ(received.begin()->second.size(), 1u);
            ExpectForwarded(received.begin()->second.front(), forwarded, args, selector, c.first);
            // The interface taken from the core for the call has been released again.
            EXPECT_EQ(rig.RefCounts(), countsBefore);
        }
    }
}

// The object reads a caller's string only within its length and terminator: each selector ends a
// readable page here, so a read beyond it faults.
TEST(MxForwarding, SelectorsAreReadOnlyWithinTheirOwnCharacters) {
    Rig rig(true);
    struct KindCase {
        Kind kind;
        const wchar_t* selector;
        const wchar_t* first;
    };
    const KindCase kinds[] = {{Kind::Split, L"Plant7::Motor1", L"Motor1"},
                              {Kind::Prefix, L"Plant7", L"Plant7"},
                              {Kind::State, L"Plant7::", L""}};
    for (const ForwardedMethod& forwarded : Methods()) {
        rig.Server(L"Plant7").SetResult(forwarded.method, S_OK);
        for (const KindCase& c : kinds) {
            if (c.kind != forwarded.kind) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << forwarded.name << " '" << c.selector << "'");
            test::GuardedString selector(c.selector);
            ASSERT_NE(selector.Get(), nullptr);
            // Makes sure that the length stored in front of the string agrees with its terminator,
            // 14 characters for "Plant7::Motor1". Otherwise a fault could come from the test
            // string itself and not from the object.
            ASSERT_EQ(SysStringLen(selector.Get()), std::wcslen(c.selector));
            rig.ForgetCalls();
            Arguments args;
            Outputs out;
            EXPECT_EQ(forwarded.invoke(Face(rig.mx.Get()), selector.Get(), args, out), S_OK);
            auto calls = rig.Server(L"Plant7").Log().Calls();
            ASSERT_EQ(calls.size(), 1u);
            ExpectForwarded(calls.front(), forwarded, args, selector.Get(), c.first);
        }
    }
}

TEST(MxForwarding, AbsentOptionalValuesReachTheServerAsGiven) {
    Rig rig(true);
    for (const ForwardedMethod& forwarded : Methods()) {
        rig.Server(L"Plant7").SetResult(forwarded.method, S_OK);
        // Every position that is not required holds a value; pass each as 0 in turn.
        Arguments probe;
        Outputs probeOut;
        forwarded.invoke(Face(rig.mx.Get()), comkit::CComBSTR(Plant7Selector(forwarded.kind)), probe,
                         probeOut);
        for (const auto& [position, given] : probe.Given()) {
            // Pointers and the selector are skipped, since null is an error for them. That leaves
            // six calls: two for EnumData, one for EnumTagsForTagPointByTag, one for
            // GetAvailableTagStates and two for GetCurrentTagStates.
            if (given.kind != LoggedArgument::Kind::Number) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << forwarded.name << " argument " << position);
            rig.ForgetCalls();
            comkit::CComBSTR selector(Plant7Selector(forwarded.kind));
            // Here the position given to Arguments turns a number into 0, which must not be taken
            // for a missing argument.
            Arguments args(position);
            Outputs out;
            EXPECT_EQ(forwarded.invoke(Face(rig.mx.Get()), selector, args, out), S_OK);
            std::vector<LoggedCall> calls = rig.Server(L"Plant7").Log().Calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls.front().Number(position), 0);
            ExpectForwarded(calls.front(), forwarded, args, selector,
                            forwarded.kind == Kind::Prefix  ? Plant7Selector(forwarded.kind)
                            : forwarded.kind == Kind::Split ? L"Motor1"
                                                            : L"");
        }
    }
}

TEST(MxForwarding, StateSelectorIsTakenExactlySoPlant7MatchesNoServer) {
    for (const ForwardedMethod& forwarded : Methods()) {
        if (forwarded.kind != Kind::State) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << forwarded.name);
        Rig rig(true);
        const auto countsBefore = rig.RefCounts();
        // The table holds "Plant7::". The same text without the separator works for the prefix
        // kind, so this test keeps the two rules apart.
        comkit::CComBSTR selector(L"Plant7");
        Arguments args;
        Outputs out;
        TraceCapture capture;
        EXPECT_EQ(forwarded.invoke(Face(rig.mx.Get()), selector, args, out), E_FAIL);
        std::vector<std::wstring> lines = capture.Lines();
        ASSERT_FALSE(lines.empty());
        // Only the last line is compared, because the core may trace its own lines before the
        // object adds this one.
        EXPECT_EQ(lines.back(), SelectionLine(forwarded.name, forwarded.selectionLine, E_FAIL));
        EXPECT_TRUE(rig.CallsReceived().empty());
        EXPECT_EQ(rig.RefCounts(), countsBefore);
    }
}

TEST(MxForwarding, FailedSelectionReturnsTheCoresCodeAndCallsNoServer) {
    for (const ForwardedMethod& forwarded : Methods()) {
        SCOPED_TRACE(testing::Message() << forwarded.name);
        // Must be unconnected: with a proxy already in the core's cache the call would not have to
        // connect, and the host that is down would go unnoticed.
        Rig rig(false);
        rig.services->Plant().SetHostUp(L"PC7A", false);  // the proxy cannot connect
        const auto countsBefore = rig.RefCounts();
        comkit::CComBSTR selector(Plant7Selector(forwarded.kind));
        Arguments args;
        Outputs out;
        TraceCapture capture;
        EXPECT_EQ(forwarded.invoke(Face(rig.mx.Get()), selector, args, out), standins::kHostUnreachable);
        std::vector<std::wstring> lines = capture.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(),
                  SelectionLine(forwarded.name, forwarded.selectionLine, standins::kHostUnreachable));
        // The object's line must appear once, whatever the core has traced before it.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), lines.back()), 1);
        EXPECT_TRUE(rig.CallsReceived().empty());
        EXPECT_EQ(rig.RefCounts(), countsBefore);
    }
}

TEST(MxForwarding, FailingServerResultIsTracedAndReturned) {
    Rig rig(true);
    for (const ForwardedMethod& forwarded : Methods()) {
        SCOPED_TRACE(testing::Message() << forwarded.name);
        rig.Server(L"Plant7").SetResult(forwarded.method, kServerFailure);
        const auto countsBefore = rig.RefCounts();
        comkit::CComBSTR selector(Plant7Selector(forwarded.kind));
        Arguments args;
        Outputs out;
        TraceCapture capture;
        EXPECT_EQ(forwarded.invoke(Face(rig.mx.Get()), selector, args, out), kServerFailure);
        // The core has nothing to report when the selection works, so the object's line is the
        // only one.
        EXPECT_EQ(capture.Lines(), std::vector<std::wstring>{
                                       ServerLine(forwarded.name, forwarded.serverLine, kServerFailure)});
        EXPECT_EQ(rig.Server(L"Plant7").Log().CountOf(forwarded.name), 1u);
        EXPECT_EQ(rig.RefCounts(), countsBefore);
        // Empties the logs, so that the count for the next method covers its own call alone.
        rig.ForgetCalls();
    }
}

TEST(MxForwarding, SuccessCodesPassThroughExceptForAreaPrefixes) {
    Rig rig(true);
    for (const ForwardedMethod& forwarded : Methods()) {
        // S_FALSE is 1, and 2 is a success value without a standard name. Using both shows that
        // the server's exact code comes back and is not reduced to S_OK or S_FALSE.
        for (HRESULT success : {S_FALSE, static_cast<HRESULT>(2)}) {
            SCOPED_TRACE(testing::Message() << forwarded.name << " server gives " << success);
            rig.Server(L"Plant7").SetResult(forwarded.method, success);
            const auto countsBefore = rig.RefCounts();
            comkit::CComBSTR selector(Plant7Selector(forwarded.kind));
            Arguments args;
            Outputs out;
            TraceCapture capture;
            // GetAllAreaPrefixes is the exception: each success code of the server becomes S_OK,
            // so a caller cannot tell S_FALSE from S_OK there.
            const HRESULT expected = forwarded.method == TagTableMethod::GetAllAreaPrefixes ? S_OK : success;
            EXPECT_EQ(forwarded.invoke(Face(rig.mx.Get()), selector, args, out), expected);
            EXPECT_TRUE(capture.Lines().empty());
            EXPECT_EQ(rig.Server(L"Plant7").Log().CountOf(forwarded.name), 1u);
            EXPECT_EQ(rig.RefCounts(), countsBefore);
            rig.ForgetCalls();
        }
    }
}

TEST(MxForwarding, BothTagTableServerFacesLeadToTheSameMethods) {
    using RTServerFace =
        comkit::IDispatchImpl<IQvTTRTServer, &IID_IQvTTRTServer, &LIBID_QvTTRTSERVERLib, 1, 0>;
    Rig rig(true);
    // S_FALSE is chosen because the object must turn it into S_OK; seeing S_OK below shows that
    // the call went through the object's own method on both faces.
    rig.Server(L"Plant7").SetResult(TagTableMethod::GetAllAreaPrefixes, S_FALSE);
    // The object contains IQvTTRTServer twice, and this cast picks the copy that belongs to its
    // own implementation base. QueryInterface hands out the other one, but C++ code that converts
    // the class can end up here.
    IQvTTRTServer* ownFace = static_cast<RTServerFace*>(rig.mx.Get());
    IQvTTRTServer* applicationsFace = Face(rig.mx.Get());
    ASSERT_NE(static_cast<void*>(ownFace), static_cast<void*>(applicationsFace));
    for (IQvTTRTServer* face : {ownFace, applicationsFace}) {
        rig.ForgetCalls();
        comkit::CComBSTR tag(L"Plant7::Motor1");
        Outputs out;
        TraceCapture capture;
        // No result is set for ReadTagData in this test, so the simulated server looks the tag up
        // itself and refuses it.
        EXPECT_EQ(face->ReadTagData(tag, &out.var[0], &out.quality, &out.time, &out.unit), E_INVALIDARG)
            << "the stand-in knows no tag Motor1";
        EXPECT_EQ(capture.Lines(), std::vector<std::wstring>{ServerLine(L"ReadTagData", 81, E_INVALIDARG)});
        EXPECT_EQ(face->GetAllAreaPrefixes(comkit::CComBSTR(L"Plant7"), &out.var[1]), S_OK);
        std::vector<LoggedCall> calls = rig.Server(L"Plant7").Log().Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].Text(0), L"Motor1");
        EXPECT_EQ(calls[1].method, L"GetAllAreaPrefixes");
    }
}

TEST(MxForwarding, CallsOnManyThreadsAtOnceEachReachTheirServer) {
    Rig rig(true);
    for (const auto& [name, server] : rig.servers) {
        server->SetResult(TagTableMethod::ReadTagData, S_OK);
        server->SetResult(TagTableMethod::GetAllTypes, S_OK);
    }
    const auto countsBefore = rig.RefCounts();
    // Four threads with 200 calls each make 800 calls, 400 for each of the two servers.
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while threads are starting.
        // Everything else may be captured by reference, since all threads are joined before those
        // variables go away.
        threads.emplace_back([&, t] {
            // COM has to be initialised on every thread that uses it; the multithreaded apartment
            // lets all of them call the object directly.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            // Threads 0 and 2 read tags of Plant7, 1 and 3 ask AB for its types.
            comkit::CComBSTR selector(t % 2 == 0 ? L"Plant7::Motor1" : L"a::b");
            for (int i = 0; i < kCallsPerThread; ++i) {
                // New for each call, so that whatever the server wrote is freed before the next
                // one.
                Outputs out;
                HRESULT hr = t % 2 == 0 ? rig.mx->ReadTagData(selector, &out.var[0], &out.quality, &out.time,
                                                              &out.unit)
                                        : rig.mx->GetAllTypes(selector, &out.var[0]);
                if (hr != S_OK) {
                    // Threads only count failures; the check is made on the main thread after the
                    // joins.
                    ++failures;
                }
            }
            CoUninitialize();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(rig.Server(L"Plant7").Log().CountOf(L"ReadTagData"), size_t{2 * kCallsPerThread});
    EXPECT_EQ(rig.Server(L"AB").Log().CountOf(L"GetAllTypes"), size_t{2 * kCallsPerThread});
    for (const LoggedCall& call : rig.Server(L"Plant7").Log().Calls()) {
        // Any text other than "Motor1" would mean that calls running at the same time had mixed up
        // their strings.
        EXPECT_EQ(call.Text(0), L"Motor1");
    }
    EXPECT_EQ(rig.RefCounts(), countsBefore);
}

// --- Strings that cannot be allocated -------------------------------------------------------

// Fails the n-th allocation the object makes (counting from 1) and passes the others on.
std::atomic<int> g_allocationsMade{0};
// Which allocation is to fail. The counter starts at 0 and is raised before the comparison, so 0
// here would never match.
std::atomic<int> g_failingAllocation{0};

BSTR WINAPI FailNthAllocation(const OLECHAR* text, UINT length) {
    // Exactly one allocation fails, because the counter keeps rising and later requests succeed.
    // This shows whether the object stops at the failure or carries on with a missing string.
    if (++g_allocationsMade == g_failingAllocation) {
        return nullptr;
    }
    return SysAllocStringLen(text, length);
}

// Installs the failing allocator for the length of a scope. It changes a process-wide setting and
// shared counters, so no calls may run on other threads meanwhile and two of these must not be
// used side by side.
class FailingAllocations {
  public:
    explicit FailingAllocations(int failing) {
        // Both numbers are set before the allocator is installed, so it never runs with values
        // left over from an earlier case.
        g_allocationsMade = 0;
        g_failingAllocation = failing;
        m_previous = SetMxStringAllocatorForTesting(&FailNthAllocation);
    }
    ~FailingAllocations() { SetMxStringAllocatorForTesting(m_previous); }
    // A copy would put the previous allocator back a second time, possibly in the middle of a
    // later scope.
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

  private:
    MxStringAllocator m_previous;
};

TEST(MxForwarding, StringThatCannotBeAllocatedEndsTheCallBeforeAnythingIsForwarded) {
    for (const ForwardedMethod& forwarded : Methods()) {
        // Fail each of the call's allocations in turn, until the call needs no more of them.
        int failing = 1;
        for (;; ++failing) {
            SCOPED_TRACE(testing::Message() << forwarded.name << " allocation " << failing);
            // Keeps the loop from running forever if the call failed with E_OUTOFMEMORY every
            // time. The last allowed round is the fourth, so a call may make at most three
            // strings.
            ASSERT_LE(failing, 4) << "a call makes only a few strings";
            Rig rig(false);
            rig.Server(L"Plant7").SetResult(forwarded.method, S_OK);
            comkit::CComBSTR selector(Plant7Selector(forwarded.kind));
            Arguments args;
            Outputs out;
            TraceCapture capture;
            HRESULT hr;
            {
                // The inner block limits the failing allocator to the call, so the checks below
                // run with the previous one.
                FailingAllocations failure(failing);
                hr = forwarded.invoke(Face(rig.mx.Get()), selector, args, out);
            }
            // For a call that makes two strings, rounds 1 and 2 end in E_OUTOFMEMORY. In round 3
            // the failing number is never reached, the call succeeds and the loop ends.
            if (hr != E_OUTOFMEMORY) {
                EXPECT_EQ(hr, S_OK) << "with every string made, the call goes through";
                EXPECT_EQ(rig.Server(L"Plant7").Log().CountOf(forwarded.name), 1u);
                break;
            }
            // Running out of memory is returned without a trace line, unlike the other failures.
            EXPECT_TRUE(capture.Lines().empty());
            EXPECT_FALSE(rig.CoreWasAsked());
            EXPECT_TRUE(rig.CallsReceived().empty());
        }
        // If the first round had already succeeded, the method would not use the replaceable
        // allocator and the test would have checked nothing.
        EXPECT_GT(failing, 1) << forwarded.name << " makes at least one string of its own";
    }
}

TEST(SplitPrefixedName, ReportsACopyThatCannotBeMade) {
    comkit::CComBSTR text(L"Plant7::Motor1");
    for (int failing : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "allocation " << failing);
        comkit::CComBSTR prefix(L"old");
        comkit::CComBSTR name(L"old");
        FailingAllocations failure(failing);
        EXPECT_FALSE(SplitPrefixedName(text, &prefix.m_str, &name.m_str));
        // The prefix is copied first. When allocation 1 fails, both outputs are null; when
        // allocation 2 fails, the finished prefix stays and only the name is null. The old strings
        // are gone in both cases.
        EXPECT_EQ(prefix.IsNull(), failing == 1);
        EXPECT_TRUE(name.IsNull());
    }
}

// --- Server prefixes --------------------------------------------------------------------------

TEST(MxServerPrefixes, ForwardsToTheCoresEnumeration) {
    Rig rig(false);
    comkit::CComBSTR prefixes;
    EXPECT_EQ(rig.mx->GetAllServerPrefixes(0, 0, prefixes.put()), S_OK);
    // The separator is joined on as a character of its own because a hex escape takes in every hex
    // digit that follows: "\x3a::b" would start with U+003A. The order expected is neither that of
    // insertion nor that of plain character codes, in which "P" (0x50) comes before "a" (0x61).
    EXPECT_EQ(std::wstring(prefixes.View()), std::wstring(L"a::") + L'\x3' + L"a::b" + L'\x3' + L"Plant7::");
    // Only servers with a known active host: none has one before any call.
    EXPECT_EQ(rig.mx->GetAllServerPrefixes(1, 0, prefixes.put()), S_OK);
    EXPECT_EQ(std::wstring(prefixes.View()), L"");
    // The same, asking the redundancy state service for servers whose host is not known yet.
    EXPECT_EQ(rig.mx->GetAllServerPrefixes(1, 1, prefixes.put()), S_OK);
    EXPECT_EQ(std::wstring(prefixes.View()), std::wstring(L"a::") + L'\x3' + L"a::b" + L'\x3' + L"Plant7::");
    // A null output gives E_FAIL here, whereas the forwarded calls answer a null pointer with
    // E_POINTER.
    EXPECT_EQ(rig.mx->GetAllServerPrefixes(0, 0, nullptr), E_FAIL);
}

// --- Creation through the kit's object wrapper ---------------------------------------------

TEST(MxCreation, StartsTheCoreWithTheMultiplexersSettings) {
    TraceCapture quiet;  // start-up traces the preferred servers that the stand-ins do not define
    StandinServices services;
    ASSERT_EQ(services.Status(), S_OK);
    services.RedundancyState().SetHostState(L"PC7A", kRedundancyStateFirstRank);
    // A plain pointer to the concrete class, needed for Name() and the settings, which no
    // interface offers. It may be used only while `mx` holds the object.
    comkit::CComObject<CTTMx>* created = nullptr;
    ASSERT_EQ(comkit::CComObject<CTTMx>::CreateInstance(&created), S_OK);
    comkit::CComPtr<IQvTTMx> mx(created);
    EXPECT_STREQ(created->Name(), L"TTMx");
    const CLtoMxBaseTestPeer::Settings settings = CLtoMxBaseTestPeer::SettingsOf(*created);
    EXPECT_TRUE(InlineIsEqualGUID(settings.localServer, CLSID_QvTTServer));
    EXPECT_TRUE(InlineIsEqualGUID(settings.serverInterface, IID_IQvTTForLTORTApplications));
    // value_or() turns a missing setting into a failed comparison instead of an access to an empty
    // optional.
    EXPECT_EQ(settings.proxyProgId.value_or(L""), L"GENERIC.Oltrix.QvTTServer.1");
    // The key must be set and be empty, which differs from not being set at all, so presence and
    // length are checked one after the other.
    ASSERT_TRUE(settings.defaultServerKey.has_value());
    EXPECT_EQ(settings.defaultServerKey->size(), 0u);
    EXPECT_FALSE(settings.localServerOnClients);

    // A started object forwards: the default plant's Plant7 answers with its tag's value.
    Outputs out;
    EXPECT_EQ(created->ReadTagData(comkit::CComBSTR(L"Plant7::Motor1.Speed"), &out.var[0], &out.quality,
                                   &out.time, &out.unit),
              S_OK);
    // S_OK alone would not show that the server wrote its value into the caller's variant.
    EXPECT_NE(out.var[0].vt, VT_EMPTY);
}

TEST(MxCreation, FailedStartUpIsTracedAndNoObjectIsHandedOut) {
    StandinOptions options;
    options.registerRedundancyState = false;  // start-up cannot work without it
    StandinServices services(SimulatedPlant::MakeDefault(), options);
    comkit::CComObject<CTTMx>* created = nullptr;
    TraceCapture capture;
    const HRESULT hr = comkit::CComObject<CTTMx>::CreateInstance(&created);
    ASSERT_TRUE(FAILED(hr));
    EXPECT_EQ(created, nullptr);
    const std::wstring line =
        L"TTMx QvTTMx 32 CTTMx::FinalConstruct(): Initialize(), return " + HexOf(hr) + L"\r\n";
    std::vector<std::wstring> lines = capture.Lines();
    // Counts the one line instead of comparing the whole list, since the core's start-up may trace
    // lines of its own.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1)
        << "expected the line " << testing::PrintToString(line);
}

TEST(MxCreation, ByClassIdentifierOnceTheClassIsRegisteredInProcess) {
    TraceCapture quiet;
    StandinServices services;
    ASSERT_EQ(services.Status(), S_OK);
    services.RedundancyState().SetHostState(L"PC7A", kRedundancyStateFirstRank);
    // Declared after the services and before the object pointers. Destruction runs in reverse, so
    // the objects are released first, then the class is withdrawn, and the services go last.
    comkit::ScopedClassRegistration registration;
    ASSERT_EQ(RegisterMultiplexerClass(&registration), S_OK);
    comkit::CComPtr<IQvTTMx> object;
    comkit::CComPtr<IQvTTRTServer> tagTable;
    ASSERT_EQ(CreateMultiplexerObject(&object, &tagTable), S_OK);
    ASSERT_TRUE(object);
    ASSERT_TRUE(tagTable);
    // Both faces belong to one started object.
    comkit::CComPtr<IUnknown> fromObject;
    comkit::CComPtr<IUnknown> fromTagTable;
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, fromObject.put_void()), S_OK);
    ASSERT_EQ(tagTable->QueryInterface(IID_IUnknown, fromTagTable.put_void()), S_OK);
    // Pointers to different interfaces of one object may differ, so only their IUnknown pointers
    // can be compared to prove that both belong to the same object.
    EXPECT_EQ(fromObject.Get(), fromTagTable.Get());
    Outputs out;
    EXPECT_EQ(tagTable->ReadTagData(comkit::CComBSTR(L"Plant7::Motor1.Speed"), &out.var[0], &out.quality,
                                    &out.time, &out.unit),
              S_OK);
}

}  // namespace
}  // namespace ttmx
