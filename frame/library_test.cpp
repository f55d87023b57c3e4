// The real QvTTMxServer library, loaded by its path: class object requests, object creation over
// the stand-in services, the unload check, and (Linux) registration through the platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "platform/win32.h"
#include "services/guids.h"
#include "services/tagtable.h"
#include "standins/fake_tag_table_server.h"
#include "standins/standin_services.h"
#include "tests/support/com_fakes.h"
#include "tests/support/loaded_server.h"
#include "tests/support/script_call.h"
#ifdef _WIN32
#include "tests/support/scoped_type_library.h"
#endif
#include "tests/support/trace_capture.h"
#include "tests/support/wine.h"

namespace ttmx {
namespace {

using standins::SimulatedPlant;
using standins::StandinOptions;
using standins::StandinServices;
using test::LoadedServer;

// A class identifier no library knows.
const CLSID kUnknownClass = {0x5b0e3a41, 0x7c2d, 0x4e19, {0xa8, 0x53, 0x0f, 0x61, 0x2c, 0x9d, 0x44, 0x17}};

class LibraryTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        server = LoadedServer::Get(&error);
        ASSERT_NE(server, nullptr) << error;
        // Nothing of an earlier test may keep the library in use.
        ASSERT_EQ(server->canUnloadNow(), S_OK);
    }

    comkit::CComPtr<IClassFactory> ClassFactory() const {
        comkit::CComPtr<IClassFactory> factory;
        EXPECT_EQ(server->getClassObject(CLSID_QvTTMx, IID_IClassFactory, factory.put_void()), S_OK);
        return factory;
    }

    const LoadedServer* server = nullptr;
};

// An early-bound read's outputs, for comparing a late-bound read with.
struct EarlyRead {
    template <class TagTableServer>
    HRESULT Read(TagTableServer* server, const wchar_t* tag) {
        return server->ReadTagData(comkit::CComBSTR(tag), value.put(), &quality, &stamp, unit.put());
    }
    // The late-bound read's typed outputs and value are the same.
    void ExpectSameAs(const test::LateBoundReadTagData& late) const {
        EXPECT_EQ(late.Quality(), quality);
        EXPECT_EQ(late.TimeStamp(), stamp);
        ASSERT_NE(late.Unit(), nullptr);
        EXPECT_EQ(std::wstring(late.Unit()), std::wstring(unit.View()));
        ExpectSameValueAs(late);
    }
    void ExpectSameValueAs(const test::LateBoundReadTagData& late) const {
        ASSERT_EQ(late.Value().vt, value.Type());
        EXPECT_EQ(late.Value().dblVal, value.Get().dblVal);
    }

    comkit::CComVariant value;
    LONG quality = -1;
    DATE stamp = 0;
    comkit::CComBSTR unit;
};

// What the default plant's three servers give as prefix list.
const std::wstring kDefaultPrefixes = std::wstring(L"Plant7::") + L'\x3' + L"Plant8::" + L'\x3' + L"Plant9::";

TEST_F(LibraryTest, ClassObjectRequests) {
    struct Case {
        const char* what;
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"class factory", &CLSID_QvTTMx, &IID_IClassFactory, S_OK},
        {"IUnknown of the class object", &CLSID_QvTTMx, &IID_IUnknown, S_OK},
        {"an interface the class object lacks", &CLSID_QvTTMx, &IID_IQvTTMx, E_NOINTERFACE},
        {"a class not in the library", &kUnknownClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* out = reinterpret_cast<void*>(0x1);  // must be cleared
        const HRESULT hr = server->getClassObject(*c.clsid, *c.iid, &out);
        EXPECT_EQ(hr, c.expected);
        if (hr == S_OK) {
            ASSERT_NE(out, nullptr);
            static_cast<IUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
        EXPECT_EQ(server->canUnloadNow(), S_OK);
    }
    EXPECT_EQ(server->getClassObject(CLSID_QvTTMx, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(LibraryTest, ConcurrentFirstRequestsGetOneClassObject) {
    constexpr int kThreads = 4;
    IUnknown* seen[kThreads] = {};
    HRESULT results[kThreads] = {};
    std::atomic<int> waiting{kThreads};
    std::thread threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        threads[i] = std::thread([&, i] {
            // All threads ask at once.
            --waiting;
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            results[i] =
                server->getClassObject(CLSID_QvTTMx, IID_IUnknown, reinterpret_cast<void**>(&seen[i]));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], S_OK);
        EXPECT_EQ(seen[i], seen[0]) << "request " << i;
    }
    // A later request gets the same object again.
    comkit::CComPtr<IUnknown> later;
    ASSERT_EQ(server->getClassObject(CLSID_QvTTMx, IID_IUnknown, later.put_void()), S_OK);
    EXPECT_EQ(later.Get(), seen[0]);
    later.Reset();
    for (IUnknown* object : seen) {
        if (object) {
            object->Release();
        }
    }
    EXPECT_EQ(server->canUnloadNow(), S_OK);
}

TEST_F(LibraryTest, CreatesWorkingObjectsOverTheServices) {
    StandinServices services;
    ASSERT_EQ(services.Status(), S_OK);
    test::TraceCapture quiet;  // start-up traces what the stand-ins leave undefined
    comkit::CComPtr<IClassFactory> factory = ClassFactory();
    ASSERT_TRUE(factory);

    comkit::CComPtr<IQvTTMx> first;
    comkit::CComPtr<IQvTTMx> second;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQvTTMx, first.put_void()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQvTTMx, second.put_void()), S_OK);
    EXPECT_NE(first.Get(), second.Get());
    for (IQvTTMx* object : {first.Get(), second.Get()}) {
        comkit::CComBSTR prefixes;
        EXPECT_EQ(object->GetAllServerPrefixes(0, 0, prefixes.put()), S_OK);
        EXPECT_EQ(std::wstring(prefixes.View()), kDefaultPrefixes);
    }
    comkit::CComPtr<IQvTTForLTORTApplications> tagTable;
    EXPECT_EQ(first->QueryInterface(IID_IQvTTForLTORTApplications, tagTable.put_void()), S_OK);
}

// Every reason to keep the library loaded, taken and given back in turn.
TEST_F(LibraryTest, CanUnloadNowWhileNothingHoldsTheLibrary) {
    StandinServices services;
    ASSERT_EQ(services.Status(), S_OK);
    test::TraceCapture quiet;
    test::CountingUnknown outer;

    struct Reason {
        const char* what;
        // Takes the reason into *held (an interface reference; null for a LockServer lock).
        HRESULT (*take)(IClassFactory* factory, IUnknown* outer, IUnknown** held);
        void (*giveBack)(const LoadedServer* server, IUnknown* held);
    };
    auto release = [](const LoadedServer*, IUnknown* held) { held->Release(); };
    const Reason reasons[] = {
        {"a plain object",
         [](IClassFactory* f, IUnknown*, IUnknown** held) {
             return f->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(held));
         },
         release},
        {"an aggregated object",
         [](IClassFactory* f, IUnknown* o, IUnknown** held) {
             return f->CreateInstance(o, IID_IUnknown, reinterpret_cast<void**>(held));
         },
         release},
        {"a LockServer lock", [](IClassFactory* f, IUnknown*, IUnknown**) { return f->LockServer(TRUE); },
         [](const LoadedServer* server, IUnknown*) {
             comkit::CComPtr<IClassFactory> factory;
             ASSERT_EQ(server->getClassObject(CLSID_QvTTMx, IID_IClassFactory, factory.put_void()), S_OK);
             EXPECT_EQ(factory->LockServer(FALSE), S_OK);
         }},
        {"a second reference to the class object",
         [](IClassFactory* f, IUnknown*, IUnknown** held) {
             return f->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(held));
         },
         release},
    };
    for (const Reason& reason : reasons) {
        SCOPED_TRACE(reason.what);
        IUnknown* held = nullptr;
        {
            comkit::CComPtr<IClassFactory> factory = ClassFactory();
            ASSERT_TRUE(factory);
            EXPECT_EQ(server->canUnloadNow(), S_FALSE);  // the caller's reference to the factory
            ASSERT_EQ(reason.take(factory.Get(), &outer, &held), S_OK);
        }
        EXPECT_EQ(server->canUnloadNow(), S_FALSE);
        reason.giveBack(server, held);
        EXPECT_EQ(server->canUnloadNow(), S_OK);
    }
    EXPECT_EQ(outer.RefCount(), 0);
    EXPECT_FALSE(outer.Overreleased());
}

// The package sink outlives its core while the project association service still holds it.
TEST_F(LibraryTest, EventSinkHeldByAServiceKeepsTheLibraryInUse) {
    StandinServices services;
    ASSERT_EQ(services.Status(), S_OK);
    test::TraceCapture quiet;
    comkit::CComPtr<IUnknown> heldSink;
    {
        comkit::CComPtr<IClassFactory> factory = ClassFactory();
        ASSERT_TRUE(factory);
        comkit::CComPtr<IQvTTMx> mx;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQvTTMx, mx.put_void()), S_OK);
        std::vector<comkit::CComPtr<IUnknown>> sinks = services.ProjectAssociation().Sinks();
        ASSERT_EQ(sinks.size(), 1u);
        heldSink = sinks[0];
    }
    EXPECT_EQ(services.ProjectAssociation().SinkCount(), 0u);  // withdrawn when the core shut down
    EXPECT_EQ(server->canUnloadNow(), S_FALSE);
    heldSink.Reset();
    EXPECT_EQ(server->canUnloadNow(), S_OK);
}

TEST_F(LibraryTest, FailedCreationsHandOutNothingAndLeaveNoCount) {
    StandinOptions withoutRedundancy;
    withoutRedundancy.registerRedundancyState = false;  // the core cannot start without it
    struct Case {
        const char* what;
        StandinOptions options;
        bool aggregate;
        const IID* iid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"core start-up fails", withoutRedundancy, false, &IID_IQvTTMx, REGDB_E_CLASSNOTREG},
        {"core start-up fails, aggregated", withoutRedundancy, true, &IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"interface not offered", {}, false, &IID_IClassFactory, E_NOINTERFACE},
        {"aggregation asking for more than IUnknown", {}, true, &IID_IQvTTMx, CLASS_E_NOAGGREGATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandinServices services(SimulatedPlant::MakeDefault(), c.options);
        ASSERT_EQ(services.Status(), S_OK);
        test::TraceCapture quiet;
        test::CountingUnknown outer;
        const LONG managerRefs = services.ProjectManager().RefCount();
        const LONG associationRefs = services.ProjectAssociation().RefCount();
        {
            comkit::CComPtr<IClassFactory> factory = ClassFactory();
            ASSERT_TRUE(factory);
            void* out = reinterpret_cast<void*>(0x1);
            EXPECT_EQ(factory->CreateInstance(c.aggregate ? &outer : nullptr, *c.iid, &out), c.expected);
            EXPECT_EQ(out, nullptr);
        }
        EXPECT_EQ(server->canUnloadNow(), S_OK);
        EXPECT_EQ(outer.RefCount(), 0);
        // The core of a failed creation has shut down: it holds none of the services any more.
        EXPECT_EQ(services.ProjectManager().RefCount(), managerRefs);
        EXPECT_EQ(services.ProjectAssociation().RefCount(), associationRefs);
    }
}

TEST_F(LibraryTest, AggregatedObjectDelegatesToItsOuterObject) {
    StandinServices services;
    ASSERT_EQ(services.Status(), S_OK);
    test::TraceCapture quiet;
    test::CountingUnknown outer;
    comkit::CComPtr<IUnknown> inner;
    {
        comkit::CComPtr<IClassFactory> factory = ClassFactory();
        ASSERT_TRUE(factory);
        ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, inner.put_void()), S_OK);
    }
    EXPECT_EQ(outer.RefCount(), 0);  // the aggregate keeps no reference to its outer object

    comkit::CComPtr<IQvTTMx> mx;
    ASSERT_EQ(inner->QueryInterface(IID_IQvTTMx, mx.put_void()), S_OK);
    EXPECT_EQ(outer.RefCount(), 1);  // the interface's reference belongs to the outer object
    comkit::CComPtr<IUnknown> identity;
    ASSERT_EQ(mx->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
    identity.Reset();

    comkit::CComBSTR prefixes;
    EXPECT_EQ(mx->GetAllServerPrefixes(0, 0, prefixes.put()), S_OK);
    EXPECT_EQ(std::wstring(prefixes.View()), kDefaultPrefixes);
    mx.Reset();
    EXPECT_EQ(outer.RefCount(), 0);
    EXPECT_EQ(server->canUnloadNow(), S_FALSE);
    inner.Reset();
    EXPECT_EQ(server->canUnloadNow(), S_OK);
    EXPECT_FALSE(outer.Overreleased());
}

// A late-bound caller of the created object: IQvTTMx by name and by dispatch identifier, the
// tag-table methods through the object's IDispatch, and every refusal a caller can meet. What it
// gets equals what an early-bound caller gets; the server's failures arrive as exceptions with
// the server's code.
TEST_F(LibraryTest, LateBoundCallersReachTheObject) {
    StandinServices services;
    ASSERT_EQ(services.Status(), S_OK);
    test::TraceCapture quiet;
#ifdef _WIN32
    // The type libraries for the test's duration: the component's by the library's own
    // registration, the tag-table server's from this program's resource.
    ASSERT_EQ(server->registerServer(), S_OK);
    struct Unregister {
        const LoadedServer* server;
        ~Unregister() { EXPECT_EQ(server->unregisterServer(), S_OK); }
    } unregister{server};
    test::ScopedTypeLibrary tagTableLibrary;
    ASSERT_EQ(tagTableLibrary.Result(), S_OK);
#endif
    comkit::CComPtr<IClassFactory> factory = ClassFactory();
    ASSERT_TRUE(factory);
    comkit::CComPtr<IQvTTMx> mx;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQvTTMx, mx.put_void()), S_OK);

    wchar_t getAll[] = L"getallserverprefixes";
    LPOLESTR names[] = {getAll};
    DISPID id = 0;
    ASSERT_EQ(mx->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
    VARIANT flags[2];
    for (VARIANT& flag : flags) {
        flag.vt = VT_I4;
        flag.lVal = 0;
    }
    DISPPARAMS two = {flags, nullptr, 2, 0};
    comkit::CComVariant prefixes;
    ASSERT_EQ(mx->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &two, prefixes.put(), nullptr, nullptr), S_OK);
    ASSERT_EQ(prefixes.Type(), VT_BSTR);
    EXPECT_EQ(std::wstring(prefixes.Get().bstrVal), kDefaultPrefixes);

    comkit::CComPtr<IDispatch> dispatch;
    ASSERT_EQ(mx->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
    comkit::CComPtr<IQvTTForLTORTApplications> early;
    ASSERT_EQ(mx->QueryInterface(IID_IQvTTForLTORTApplications, early.put_void()), S_OK);
    wchar_t readTagData[] = L"ReadTagData";
    LPOLESTR readName[] = {readTagData};
    DISPID read = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, readName, 1, 0, &read), S_OK);

    // Whether a read succeeds depends on how far the core has come with the hosts' states (and
    // the last tag is unknown); either way the late-bound caller gets what the early-bound one got.
    int round = 0;
    for (const wchar_t* tag : {L"Plant7::Motor1.Speed", L"Plant8::Boiler1.Pressure", L"Plant7::NoSuchTag"}) {
        SCOPED_TRACE(testing::Message() << "tag " << round++);
        EarlyRead earlyRead;
        const HRESULT expected = earlyRead.Read(early.Get(), tag);
        comkit::CComBSTR tagName(tag);
        test::LateBoundReadTagData late(tagName.Get());
        EXPECT_EQ(read, test::LateBoundReadTagData::kId);
        EXPECT_EQ(late.Invoke(dispatch.Get()), SUCCEEDED(expected) ? S_OK : DISP_E_EXCEPTION);
        EXPECT_EQ(late.MethodResult(), expected) << "the server's code reaches the caller";
        if (SUCCEEDED(expected)) {
            earlyRead.ExpectSameAs(late);
        }
        // A script's variables fit only the value's VARIANT parameter: given for the typed outputs
        // too, the call is refused; given by value there, the value comes back.
        test::LateBoundReadTagData script(tagName.Get(),
                                          test::LateBoundReadTagData::Outputs::kScriptVariables);
        UINT argumentError = 99;
        EXPECT_EQ(script.Invoke(dispatch.Get(), &argumentError), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(argumentError, test::RunningUnderWine() ? 99u : test::LateBoundReadTagData::kQualityIndex);
        test::LateBoundReadTagData valueOnly(tagName.Get(),
                                             test::LateBoundReadTagData::Outputs::kScriptValueOnly);
        EXPECT_EQ(valueOnly.Invoke(dispatch.Get()), SUCCEEDED(expected) ? S_OK : DISP_E_EXCEPTION);
        EXPECT_EQ(valueOnly.MethodResult(), expected);
        if (SUCCEEDED(expected)) {
            earlyRead.ExpectSameValueAs(valueOnly);
        }
    }

    // Refusals: an unknown name, an unknown identifier, a wrong count, a text that is no number.
    wchar_t unknown[] = L"ReadTagDatum";
    LPOLESTR unknownName[] = {unknown};
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, unknownName, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(dispatch->Invoke(77, IID_NULL, 0, DISPATCH_METHOD, &two, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(dispatch->Invoke(read, IID_NULL, 0, DISPATCH_METHOD, &two, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    comkit::CComVariant notANumber(L"first");
    VARIANT enumArgs[4] = {flags[0], flags[1], flags[1],
                           notANumber.Get()};  // EnumData(start, prefix, names, max)
    DISPPARAMS four = {enumArgs, nullptr, 4, 0};
    wchar_t enumData[] = L"EnumData";
    LPOLESTR enumName[] = {enumData};
    DISPID enumId = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, enumName, 1, 0, &enumId), S_OK);
    UINT argumentError = 99;
    EXPECT_EQ(dispatch->Invoke(enumId, IID_NULL, 0, DISPATCH_METHOD, &four, nullptr, nullptr, &argumentError),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argumentError, test::RunningUnderWine() ? 99u : 3u);  // Wine reports no argument
}

// The success path of a late-bound read, on a stand-in tag-table server (whose reads always
// succeed): the outputs equal the early-bound call's, through the tag-table server's registered
// type library on Windows.
TEST(TagTableServerLateBinding, ReadGetsWhatTheEarlyBoundReadGets) {
#ifdef _WIN32
    test::ScopedTypeLibrary tagTableLibrary;
    ASSERT_EQ(tagTableLibrary.Result(), S_OK);
#endif
    standins::ObjectPtr<standins::FakeTagTableServer> server;
    ASSERT_EQ(
        standins::FakeTagTableServer::Create(SimulatedPlant::MakeDefault(), L"Plant7", L"PC7A", &server),
        S_OK);
    comkit::CComBSTR tag(L"Motor1.Speed");
    EarlyRead earlyRead;
    ASSERT_EQ(earlyRead.Read(server.Get(), tag.Get()), S_OK);
    test::LateBoundReadTagData late(tag.Get());
    ASSERT_EQ(late.Invoke(server.Get()), S_OK);
    earlyRead.ExpectSameAs(late);
    test::LateBoundReadTagData valueOnly(tag.Get(), test::LateBoundReadTagData::Outputs::kScriptValueOnly);
    ASSERT_EQ(valueOnly.Invoke(server.Get()), S_OK);
    earlyRead.ExpectSameValueAs(valueOnly);
}

#if !defined(_WIN32)
// Without a system registry, registration records the class and its ProgIDs with the platform
// layer; creation by class identifier then reaches this library.
TEST_F(LibraryTest, RegistrationRecordsTheClassWithThePlatform) {
    StandinServices services;
    ASSERT_EQ(services.Status(), S_OK);
    test::TraceCapture quiet;
    for (int round = 0; round < 2; ++round) {  // registering again changes nothing
        SCOPED_TRACE(round);
        ASSERT_EQ(server->registerServer(), S_OK);
        for (const wchar_t* progId : {L"Oltrix.QvTTMx.1", L"Oltrix.QvTTMx"}) {
            CLSID clsid{};
            EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
            EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_QvTTMx));
        }
        LPOLESTR progId = nullptr;
        ASSERT_EQ(ProgIDFromCLSID(CLSID_QvTTMx, &progId), S_OK);
        EXPECT_EQ(std::wstring(progId), L"Oltrix.QvTTMx.1");
        CoTaskMemFree(progId);

        comkit::CComPtr<IQvTTMx> mx;
        ASSERT_EQ(CoCreateInstance(CLSID_QvTTMx, nullptr, CLSCTX_INPROC_SERVER, IID_IQvTTMx, mx.put_void()),
                  S_OK);
        comkit::CComBSTR prefixes;
        EXPECT_EQ(mx->GetAllServerPrefixes(0, 0, prefixes.put()), S_OK);
        EXPECT_EQ(std::wstring(prefixes.View()), kDefaultPrefixes);
        EXPECT_EQ(server->canUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(server->canUnloadNow(), S_OK);

    ASSERT_EQ(server->unregisterServer(), S_OK);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(L"Oltrix.QvTTMx.1", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(L"Oltrix.QvTTMx", &clsid), CO_E_CLASSSTRING);
    comkit::CComPtr<IQvTTMx> mx;
    EXPECT_EQ(CoCreateInstance(CLSID_QvTTMx, nullptr, CLSCTX_INPROC_SERVER, IID_IQvTTMx, mx.put_void()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(server->unregisterServer(), S_OK);  // nothing left to remove
}
#endif

}  // namespace
}  // namespace ttmx
