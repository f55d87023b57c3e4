/*
 * Exercises the module object through two routes: the binary's own GetModule(), driven by a
 * fixture that installs an object map before each test and terminates it afterwards, and local
 * CComModule instances with hand-built maps. Lock counts are measured as differences from a
 * baseline, since the wrappers count themselves in GetModule() even when a local module created
 * them. Log and counter globals carry results from the map's callbacks back to the tests, so they
 * are reset before each use.
 */
#include "comkit/module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "comkit/class_factory.h"
#include "comkit/com_ptr.h"
#include "comkit/object.h"
#include "tests/support/comkit_test_objects.h"

namespace comkit {
namespace {

using test::CWidget;
using test::g_widgetLog;

std::atomic<int> g_classObjectsBuilt{0};

// The usual class-object creator, counting its calls and giving other threads time to arrive.
HRESULT CountingClassObjectCreator(CreatorFunc objectCreator, REFIID riid, void** ppv) {
    // Runs under the module's class-object lock while the cache slot is still empty. The yields
    // keep it empty longer, so more threads pass the first unlocked look and must rely on the
    // second look under the lock.
    ++g_classObjectsBuilt;
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::yield();
    }
    return CComClassFactoryCreator<CComClassFactory>::CreateInstance(objectCreator, riid, ppv);
}

// Shared by every test of the fixture; Term() empties the cache slot, so each test starts without
// a class object.
BEGIN_OBJECT_MAP(g_testObjectMap)
OBJECT_ENTRY(CLSID_TestWidget, CWidget)
END_OBJECT_MAP()

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_widgetLog.Reset();
        g_classObjectsBuilt = 0;
        // Taken before the test creates anything, because the count belongs to the whole binary
        // and need not start at zero.
        m_baseLocks = GetModule().GetLockCount();
        ASSERT_EQ(GetModule().Init(g_testObjectMap, nullptr), S_OK);
    }
    void TearDown() override { GetModule().Term(); }
    LONG ExtraModuleLocks() const { return GetModule().GetLockCount() - m_baseLocks; }

    LONG m_baseLocks = 0;
};

TEST_F(ModuleTest, GetClassObjectChecksItsArguments) {
    CComModule& module = GetModule();
    EXPECT_EQ(module.GetClassObject(CLSID_TestWidget, IID_IClassFactory, nullptr), E_POINTER);
    // Starts non-null so that the later null check proves the call cleared it.
    void* object = &module;
    EXPECT_EQ(module.GetClassObject(CLSID_TestOther, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    object = &module;
    // The class is found and its class object is built and cached; only the final QueryInterface
    // fails. The cached object stays until TearDown.
    EXPECT_EQ(module.GetClassObject(CLSID_TestWidget, IID_ITestUnanswered, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CComModule().GetClassObject(CLSID_TestWidget, IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE)
        << "a module without a map knows no class";
    EXPECT_EQ(CComModule().Init(nullptr, nullptr), E_INVALIDARG);
}

TEST_F(ModuleTest, ClassObjectIsCachedAndCountsInTheModuleWhileHeldOutside) {
    CComModule& module = GetModule();
    CComPtr<IClassFactory> first;
    ASSERT_EQ(module.GetClassObject(CLSID_TestWidget, IID_IClassFactory, first.put_void()), S_OK);
    EXPECT_EQ(ExtraModuleLocks(), 1);  // cache 1 -> 2
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    CComPtr<IClassFactory> second;
    ASSERT_EQ(module.GetClassObject(CLSID_TestWidget, IID_IClassFactory, second.put_void()), S_OK);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(ExtraModuleLocks(), 1);
    // The cache slot and both callers share one object; the second request built nothing.
    EXPECT_EQ(g_testObjectMap[0].cachedClassObject.load(), static_cast<IUnknown*>(first.Get()));

    second.Reset();
    EXPECT_EQ(ExtraModuleLocks(), 1);
    first.Reset();  // back to the cache's one reference
    EXPECT_EQ(ExtraModuleLocks(), 0);
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, LockCountFollowsObjectsAndLockServer) {
    CComModule& module = GetModule();
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(module.GetClassObject(CLSID_TestWidget, IID_IClassFactory, factory.put_void()), S_OK);
    CComPtr<ITestWidget> widget;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestWidget, widget.put_void()), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    // Dropping the factory gives back its own lock, because only the cache still references it: 3
    // locks become 2.
    EXPECT_EQ(ExtraModuleLocks(), 2);  // the object and the server lock
    widget.Reset();
    EXPECT_EQ(ExtraModuleLocks(), 1);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    // The server lock outlives the pointer it was taken through, so the cached class object is
    // fetched again to undo it. The count goes 1, 2 with the outside reference, 1 after
    // LockServer(FALSE), 0 after the reset.
    ASSERT_EQ(module.GetClassObject(CLSID_TestWidget, IID_IClassFactory, factory.put_void()), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(ExtraModuleLocks(), 0);
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, TermReleasesTheCachedClassObject) {
    CComModule& module = GetModule();
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(module.GetClassObject(CLSID_TestWidget, IID_IClassFactory, factory.put_void()), S_OK);
    IClassFactory* raw = factory.Get();
    EXPECT_EQ(raw->AddRef(), 3u);  // the cache, factory and this
    raw->Release();
    factory.Reset();
    // TearDown calls Term() again; the map is already forgotten then, so the release loop is
    // skipped.
    module.Term();
    EXPECT_EQ(g_testObjectMap[0].cachedClassObject.load(), nullptr);
    EXPECT_EQ(ExtraModuleLocks(), 0);
    void* object = nullptr;
    EXPECT_EQ(module.GetClassObject(CLSID_TestWidget, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ModuleTest, ConcurrentFirstRequestsGetOneClassObject) {
    static ObjectMapEntry map[] = {
        {&CLSID_TestWidget, nullptr, &CountingClassObjectCreator, &CWidget::_CreatorClass::CreateInstance,
         nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    CComModule module;
    ASSERT_EQ(module.Init(map, nullptr), S_OK);
    constexpr int kThreads = 8;
    // Sized up front so that each thread writes only its own element and nothing reallocates while
    // they run.
    std::vector<IUnknown*> got(kThreads, nullptr);
    std::vector<HRESULT> results(kThreads, E_FAIL);
    // A spinning start gate: the library's std::latch can miss a wake-up under the Windows build.
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value, since the loop goes on changing t while the threads run.
        threads.emplace_back([&, t] {
            arrived.fetch_add(1);
            while (arrived.load() < kThreads) {
                std::this_thread::yield();
            }
            results[t] =
                module.GetClassObject(CLSID_TestWidget, IID_IUnknown, reinterpret_cast<void**>(&got[t]));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(g_classObjectsBuilt, 1);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], S_OK);
        EXPECT_EQ(got[t], got[0]);
        // Each successful request returned its own reference. After these releases only the
        // cache's reference is left, which Term() below drops.
        if (got[t]) {
            got[t]->Release();
        }
    }
    module.Term();
    // Checks GetModule() and not the local module, because that is where the class object counts
    // itself.
    EXPECT_EQ(ExtraModuleLocks(), 0);
}

// Row number and mode of each callback, in call order.
std::vector<std::pair<int, BOOL>> g_registryCalls;
HRESULT g_secondResult = S_OK;

HRESULT UpdateFirst(BOOL bRegister) {
    g_registryCalls.emplace_back(1, bRegister);
    return S_OK;
}
HRESULT UpdateSecond(BOOL bRegister) {
    g_registryCalls.emplace_back(2, bRegister);
    return g_secondResult;
}
HRESULT UpdateThird(BOOL bRegister) {
    g_registryCalls.emplace_back(3, bRegister);
    return S_OK;
}

TEST(ModuleRegistrationTest, RunsEveryEntryInOrderAndStopsAtTheFirstFailure) {
    const CLSID& third = IID_ITestGadget;  // any identifier not used by the others
    // The creators are null because registration never touches them.
    ObjectMapEntry map[] = {
        {&CLSID_TestWidget, &UpdateFirst, nullptr, nullptr, nullptr},
        {&CLSID_TestOther, &UpdateSecond, nullptr, nullptr, nullptr},
        {&third, &UpdateThird, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    CComModule module;
    // Without a map there is nothing to walk, so the call fails before any callback.
    EXPECT_EQ(module.RegisterServer(), E_UNEXPECTED);
    ASSERT_EQ(module.Init(map, nullptr), S_OK);

    g_registryCalls.clear();
    g_secondResult = S_OK;
    EXPECT_EQ(module.RegisterServer(), S_OK);
    EXPECT_EQ(g_registryCalls, (std::vector<std::pair<int, BOOL>>{{1, TRUE}, {2, TRUE}, {3, TRUE}}));

    g_registryCalls.clear();
    // Row 2 now fails, so the walk returns its error and row 3 is never called; row 1 is not
    // rolled back.
    g_secondResult = E_ACCESSDENIED;
    EXPECT_EQ(module.UnregisterServer(), E_ACCESSDENIED);
    EXPECT_EQ(g_registryCalls, (std::vector<std::pair<int, BOOL>>{{1, FALSE}, {2, FALSE}}));

    g_registryCalls.clear();
    EXPECT_EQ(module.RegisterServer(&third), S_OK);
    EXPECT_EQ(g_registryCalls, (std::vector<std::pair<int, BOOL>>{{3, TRUE}}));
    // No row matches, so no callback runs and the miss is reported as an error.
    EXPECT_EQ(module.RegisterServer(&IID_ITestWidget), CLASS_E_CLASSNOTAVAILABLE);
    module.Term();
}

}  // namespace
}  // namespace comkit
