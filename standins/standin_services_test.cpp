/*
 * Exercises StandinServices mainly through COM's own creation calls: which classes are found in
 * which contexts, which objects are shared, what left-out and revoked classes answer, and whether
 * references are given back. Each test makes its own services, and the registrations last no
 * longer than that object, so its scope decides what CoCreateInstance finds. The kClasses table
 * serves both the test that the classes are found and the check that none is left afterwards.
 */
#include "standins/standin_services.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/variant.h"

namespace ttmx::standins {
namespace {

// One row of the table below. The contexts are those expected to succeed, so a context missing
// from a row is not tested as a failure.
struct ClassCase {
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    std::vector<DWORD> contexts;  // what the system asks (first), and the other requests that work
};

// The redundancy state alone lists CLSCTX_LOCAL_SERVER, being the one class registered with that
// bit. CLSCTX_ALL includes the in-process bit and so finds the others too.
const ClassCase kClasses[] = {
    {"redundancy state",
     &CLSID_RedundancyState2,
     &IID_IRedundancyState2,
     {CLSCTX_LOCAL_SERVER, CLSCTX_INPROC_SERVER, CLSCTX_ALL}},
    {"generic proxy", &CLSID_CGenericProxy, &IID_IQvGenericProxy, {CLSCTX_INPROC_SERVER, CLSCTX_ALL}},
    {"local tag-table server",
     &CLSID_QvTTServer,
     &IID_IQvTTForLTORTApplications,
     {CLSCTX_ALL, CLSCTX_INPROC_SERVER}},
    {"project manager", &CLSID_ProjectManager, &IID_IIQvPMTalk, {CLSCTX_ALL, CLSCTX_INPROC_SERVER}},
    {"multi-client information", &CLSID_MCInfo, &IID_IQvMCInfo, {CLSCTX_ALL, CLSCTX_INPROC_SERVER}},
};

const DWORD kContexts[] = {CLSCTX_INPROC_SERVER, CLSCTX_LOCAL_SERVER, CLSCTX_ALL};

TEST(StandinServicesTest, EveryClassIsCreatedByIdentifierInTheContextsTheSystemUses) {
    StandinServices services;
    ASSERT_EQ(S_OK, services.Status());
    for (const ClassCase& c : kClasses) {
        for (DWORD context : c.contexts) {
            // The assertions below print neither the class nor the context; the trace adds both to
            // a failure message.
            SCOPED_TRACE(testing::Message() << c.name << ", context " << context);
            comkit::CComPtr<IUnknown> object;
            // Asking for the class's own interface shows that the identifier leads to the right
            // kind of object, which IUnknown would not.
            ASSERT_EQ(S_OK, CoCreateInstance(*c.clsid, nullptr, context, *c.iid, object.put_void()));
            ASSERT_TRUE(object);
        }
    }
}

TEST(StandinServicesTest, ServicesAreSharedAndProxiesAreNewPerCreation) {
    StandinServices services;
    comkit::CComPtr<IRedundancyState2> red1;
    comkit::CComPtr<IRedundancyState2> red2;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_RedundancyState2, nullptr, CLSCTX_LOCAL_SERVER,
                                     IID_IRedundancyState2, red1.put_void()));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_RedundancyState2, nullptr, CLSCTX_LOCAL_SERVER,
                                     IID_IRedundancyState2, red2.put_void()));
    EXPECT_EQ(red1.Get(), red2.Get());
    // Equality with the service's own address also shows that the caller got a direct pointer and
    // no marshalling proxy, although a local server was asked for.
    EXPECT_EQ(static_cast<IRedundancyState2*>(&services.RedundancyState()), red1.Get());

    comkit::CComPtr<IUnknown> local;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QvTTServer, nullptr, CLSCTX_ALL, IID_IQvTTForLTORTApplications,
                                     local.put_void()));
    // Compares COM identity instead of addresses, because one object can have a different address
    // for each of its interfaces.
    EXPECT_TRUE(local.IsEqualObject(static_cast<IQvTTForLTORTApplications*>(&services.LocalServer())));

    comkit::CComPtr<IUnknown> proxy1;
    comkit::CComPtr<IUnknown> proxy2;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CGenericProxy, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     proxy1.put_void()));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_CGenericProxy, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     proxy2.put_void()));
    // Both were asked for IUnknown, for which COM requires one object to give the same pointer
    // every time, so different pointers mean two objects. The hub counts 2 while both are held.
    EXPECT_NE(proxy1.Get(), proxy2.Get());
    EXPECT_EQ(2u, services.Proxies().LiveProxyCount());
}

TEST(StandinServicesTest, LocalServerAnswersForTheServerOfTheChosenHost) {
    StandinOptions options;
    // Replaces the default PC9, so the names checked below can only come from this option: the
    // default plant runs Plant7 on PC7B.
    options.localHost = L"PC7B";
    StandinServices services(SimulatedPlant::MakeDefault(), options);
    EXPECT_EQ(L"Plant7", services.LocalServer().ServerName());
    EXPECT_EQ(L"PC7B", services.LocalServer().HostName());

    comkit::CComPtr<IQvTTForLTORTApplications> local;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QvTTServer, nullptr, CLSCTX_ALL, IID_IQvTTForLTORTApplications,
                                     local.put_void()));
    comkit::CComVariant value;
    LONG quality = 0;
    DATE time = 0;
    comkit::CComBSTR unit;
    EXPECT_EQ(S_OK, local->ReadTagData(comkit::CComBSTR(L"Motor1.Current"), value.put(), &quality, &time,
                                       unit.put()));
    EXPECT_EQ(12.5, value.Get().dblVal);
    // The read went through the created pointer, yet it shows in the log of the server the
    // accessor gives, so both are one object. A count of 1 also means that making the services
    // read no tag.
    EXPECT_EQ(1u, services.LocalServer().Log().CountOf(L"ReadTagData"));
}

// Every look-up here stays in this process: a left-out local-server class is refused by a class
// object of this process, and after the end only in-process requests are made, since under Wine
// a local-server request may reach another test program's registration.
TEST(StandinServicesTest, LeftOutClassesAndEndedServicesAreNotFound) {
    {
        // Covers both ways of leaving a class out: the local server and the generic proxy get no
        // class object at all, while the redundancy state gets one that refuses.
        StandinOptions options;
        options.registerLocalServer = false;
        options.registerGenericProxy = false;
        options.registerRedundancyState = false;
        StandinServices services(SimulatedPlant::MakeDefault(), options);
        // Leaving classes out is no failure, and the refusing class object has to register
        // successfully like any other.
        ASSERT_EQ(S_OK, services.Status());
        EXPECT_EQ(nullptr, services.Factory(CLSID_QvTTServer));
        // Null although a class object is registered for this class: it is in the list of
        // refusals, which Factory() does not search.
        EXPECT_EQ(nullptr, services.Factory(CLSID_RedundancyState2));
        for (DWORD context : kContexts) {
            SCOPED_TRACE(testing::Message() << "context " << context);
            comkit::CComPtr<IUnknown> object;
            EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_RedundancyState2, nullptr, context,
                                                            IID_IUnknown, object.put_void()));
            // The redundancy state is tried in all three contexts because its refusing class
            // object answers each of them. These two have none, so the pure local-server request
            // is left out for them.
            if (context != CLSCTX_LOCAL_SERVER) {
                EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_QvTTServer, nullptr, context,
                                                                IID_IUnknown, object.put_void()));
                EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_CGenericProxy, nullptr, context,
                                                                IID_IUnknown, object.put_void()));
            }
            // The pointer was passed to each request of this round, so null here shows that no
            // refused creation left anything in it.
            EXPECT_FALSE(object);
        }
        comkit::CComPtr<IUnknown> info;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_MCInfo, nullptr, CLSCTX_ALL, IID_IUnknown, info.put_void()))
            << "the classes not left out are there";
    }
    // The services ended with the block above, so the classes that were registered in it must now
    // be as unknown as those left out.
    for (const ClassCase& c : kClasses) {
        comkit::CComPtr<IUnknown> object;
        // IUnknown is asked for because every COM object has it, so the table's own interfaces
        // play no part in the result.
        EXPECT_EQ(REGDB_E_CLASSNOTREG,
                  CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()))
            << c.name;
    }
}

TEST(StandinServicesTest, RevokedClassIsNotFoundWhileItsClassObjectStays) {
    StandinServices services;
    ASSERT_EQ(S_OK, services.Status());
    services.Revoke(CLSID_CGenericProxy);
    comkit::CComPtr<IUnknown> object;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_CGenericProxy, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IUnknown, object.put_void()));
    ASSERT_NE(nullptr, services.Factory(CLSID_CGenericProxy));
    // CreateInstance counts even the calls it refuses, so 0 shows that the creation above failed
    // in the look-up and never reached the class object.
    EXPECT_EQ(0, services.Factory(CLSID_CGenericProxy)->CreateCount());
    EXPECT_EQ(S_OK,
              CoCreateInstance(CLSID_MCInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put_void()))
        << "the other classes stay registered";
}

TEST(StandinServicesTest, ClassObjectsRefuseAggregationAndNullOutputs) {
    StandinServices services;
    comkit::CComPtr<IClassFactory> factory;
    // Fetches the class object itself, so that the unusual arguments below reach its
    // CreateInstance exactly as written instead of passing through CoCreateInstance first.
    ASSERT_EQ(S_OK, CoGetClassObject(CLSID_MCInfo, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     factory.put_void()));
    comkit::CComPtr<IUnknown> object;
    comkit::CComPtr<IUnknown> outer;
    // Any object serves as the outer one, since the factory only tests the pointer for null.
    ASSERT_EQ(S_OK, services.MCInfo().QueryInterface(IID_IUnknown, outer.put_void()));
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer.Get(), IID_IUnknown, object.put_void()));
    EXPECT_FALSE(object);
    EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IUnknown, nullptr));
    // Passes the factory's own checks, so this failure comes from further on: the creator asks the
    // multi-client object for the proxy's interface, and its QueryInterface refuses.
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IQvGenericProxy, object.put_void()));
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    // The balance goes from 0 to 1 and back to 0. Reading it through Factory() also shows that
    // CoGetClassObject gave the very object the services registered.
    EXPECT_EQ(1, services.Factory(CLSID_MCInfo)->LockCount());
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    EXPECT_EQ(0, services.Factory(CLSID_MCInfo)->LockCount());
}

// What the system takes from the services it gives back: after the system's references are gone,
// each shared service holds exactly what the stand-ins themselves hold.
TEST(StandinServicesTest, ReferencesTakenThroughCreationAreAllGivenBack) {
    StandinServices services;
    const LONG redundancy = services.RedundancyState().RefCount();
    const LONG local = services.LocalServer().RefCount();
    const LONG manager = services.ProjectManager().RefCount();
    const LONG storage = services.ProjectStorage().RefCount();
    const LONG association = services.ProjectAssociation().RefCount();
    {
        // Everything taken from here on is released at the end of this block, before the counts
        // are compared again.
        comkit::CComPtr<IRedundancyState2> red;
        comkit::CComPtr<IUnknown> server;
        comkit::CComPtr<IIQvPMTalk> pm;
        ASSERT_EQ(S_OK, red.CoCreateInstance(CLSID_RedundancyState2, nullptr, CLSCTX_LOCAL_SERVER));
        ASSERT_EQ(S_OK, server.CoCreateInstance(CLSID_QvTTServer, nullptr, CLSCTX_ALL));
        ASSERT_EQ(S_OK, pm.CoCreateInstance(CLSID_ProjectManager, nullptr, CLSCTX_ALL));
        comkit::CComPtr<IDispatch> dispatch;
        // Walks from the manager to the storage and on to the association object, so references
        // handed out by these getters are checked as well as those from creation.
        ASSERT_EQ(S_OK, pm->GetStorageDispatch(comkit::CComBSTR(L""), dispatch.put()));
        comkit::CComPtr<IQvProjectStorage> projectStorage;
        ASSERT_EQ(S_OK, dispatch.QueryInterface(projectStorage.put()));
        comkit::CComPtr<IUnknown> aso;
        ASSERT_EQ(S_OK, projectStorage->GetAssociationObject(comkit::CComBSTR(kProjectAssociationProgId),
                                                             aso.put()));
        // Shows that the counts do rise while references are held; without this, the equalities
        // after the block would pass even if RefCount() never changed. No exact number is asked
        // for, only more than at the start.
        EXPECT_GT(services.ProjectAssociation().RefCount(), association);
        EXPECT_GT(services.RedundancyState().RefCount(), redundancy);
    }
    EXPECT_EQ(redundancy, services.RedundancyState().RefCount());
    EXPECT_EQ(local, services.LocalServer().RefCount());
    EXPECT_EQ(manager, services.ProjectManager().RefCount());
    EXPECT_EQ(storage, services.ProjectStorage().RefCount());
    EXPECT_EQ(association, services.ProjectAssociation().RefCount());
}

// The end of the services lets go of everything: an object the test still holds keeps only the
// test's own reference, so nothing else (class object, other service) holds it any more.
TEST(StandinServicesTest, EndOfTheServicesLeavesOnlyTheReferencesOthersHold) {
    // Held by pointer so that the services can be ended in the middle of the test, while the
    // references below live on.
    auto services = std::make_unique<StandinServices>();
    // From here to the remote server the test takes one reference to each object, and each of
    // these is the 1 expected after the services have ended.
    ObjectPtr<FakeRedundancyState> redundancy(&services->RedundancyState());
    ObjectPtr<FakeTagTableServer> local(&services->LocalServer());
    ObjectPtr<FakeProjectManager> manager(&services->ProjectManager());
    ObjectPtr<FakeProjectStorage> storage(&services->ProjectStorage());
    ObjectPtr<FakeProjectAssociation> association(&services->ProjectAssociation());
    ObjectPtr<FakeMCInfo> info(&services->MCInfo());
    ObjectPtr<FakeDistConf> distConf(&services->DistConf());
    // A server on a host other than the local one, obtained from the hub; its count is checked
    // last, when the hub has gone too.
    ObjectPtr<FakeTagTableServer> remote = services->ServerForHost(L"PC7A");
    comkit::CComPtr<IUnknown> proxy;
    // Must be created before the services end, as the class is not found afterwards.
    ASSERT_EQ(S_OK, proxy.CoCreateInstance(CLSID_CGenericProxy, nullptr, CLSCTX_INPROC_SERVER));

    services.reset();
    EXPECT_EQ(1, redundancy->RefCount());
    EXPECT_EQ(1, local->RefCount());
    EXPECT_EQ(1, info->RefCount());
    EXPECT_EQ(1, distConf->RefCount());
    // The project manager keeps its storage, the storage its association object, a proxy the
    // hub with its per-host servers: each is let go with its holder.
    EXPECT_EQ(1, manager->RefCount());
    // The order of the checks follows the holding: before this release the storage is held by the
    // test and by the manager, a count of 2, and only afterwards is it 1. The same goes for the
    // association object and the storage.
    manager.Release();
    EXPECT_EQ(1, storage->RefCount());
    storage.Release();
    EXPECT_EQ(1, association->RefCount());
    comkit::CComPtr<IQvGenericProxy> face;
    EXPECT_EQ(S_OK, proxy.QueryInterface(face.put())) << "a proxy the system still holds stays usable";
    // Both pointers refer to the same proxy, so both must go before it drops its share of the hub.
    // Only then is the test's reference the last one to the remote server.
    face.Release();
    proxy.Release();
    EXPECT_EQ(1, remote->RefCount());
}

}  // namespace
}  // namespace ttmx::standins
