/*
 * Checks the factory from creation to release, using the module's lock count and a log of widget
 * construction and destruction. The fixture builds a factory through the class-object creator and
 * then records the lock count, so that later checks can look at the difference from that baseline.
 * The widget log is global state shared by the tests, hence its reset before each one. The last
 * test reaches the same factory through the class table instead of calling it directly.
 */
#include "comkit/class_factory.h"

#include <gtest/gtest.h>

#include "comkit/class_registration.h"
#include "comkit/com_ptr.h"
#include "tests/support/com_fakes.h"
#include "tests/support/comkit_test_objects.h"

namespace comkit {
namespace {

using test::CWidget;
using test::g_widgetLog;
using ttmx::test::CountingUnknown;

class ClassFactoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_widgetLog.Reset();
        ASSERT_EQ(CComClassFactoryCreator<CComClassFactory>::CreateInstance(
                      &CWidget::_CreatorClass::CreateInstance, IID_IClassFactory, m_factory.put_void()),
                  S_OK);
        // Read once the factory exists, so a lock the factory itself might hold is not counted as
        // extra.
        m_baseLocks = GetModule().GetLockCount();
    }
    LONG ExtraModuleLocks() const { return GetModule().GetLockCount() - m_baseLocks; }

    CComPtr<IClassFactory> m_factory;
    LONG m_baseLocks = 0;
};

TEST_F(ClassFactoryTest, CreatesObjectsThatHoldTheModuleWhileTheyLive) {
    CComPtr<ITestWidget> widget;
    ASSERT_EQ(m_factory->CreateInstance(nullptr, IID_ITestWidget, widget.put_void()), S_OK);
    EXPECT_EQ(widget->Twist(), 1);
    EXPECT_EQ(ttmx::test::RefCountOf(widget.Get()), 1u);
    // The live widget accounts for this one lock; its destruction gives it back below.
    EXPECT_EQ(ExtraModuleLocks(), 1);
    widget.Reset();
    EXPECT_EQ(g_widgetLog.destroyed, 1);
    EXPECT_EQ(ExtraModuleLocks(), 0);
}

TEST_F(ClassFactoryTest, CreateInstanceFailures) {
    CountingUnknown outer;
    struct Case {
        const char* name;
        IUnknown* outer;
        const IID* iid;
        bool failAllocation;
        HRESULT finalConstruct;
        HRESULT expected;
        // Objects expected to be both constructed and destroyed: 0 when the call fails before an
        // object exists, 1 when it fails afterwards and the object must be cleaned up.
        int built;
    };
    const Case cases[] = {
        {"aggregation asking for another interface", &outer, &IID_ITestWidget, false, S_OK,
         CLASS_E_NOAGGREGATION, 0},
        {"no memory", nullptr, &IID_ITestWidget, true, S_OK, E_OUTOFMEMORY, 0},
        {"interface not offered", nullptr, &IID_ITestUnanswered, false, S_OK, E_NOINTERFACE, 1},
        {"FinalConstruct fails", nullptr, &IID_ITestWidget, false, E_ACCESSDENIED, E_ACCESSDENIED, 1},
        {"FinalConstruct gives S_FALSE", nullptr, &IID_ITestWidget, false, S_FALSE, E_UNEXPECTED, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_widgetLog.Reset();
        g_widgetLog.failAllocation = c.failAllocation;
        g_widgetLog.finalConstructResult = c.finalConstruct;
        // Starts non-null so that the null check below proves the call cleared it.
        void* object = &outer;
        EXPECT_EQ(m_factory->CreateInstance(c.outer, *c.iid, &object), c.expected);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(g_widgetLog.constructed, c.built);
        EXPECT_EQ(g_widgetLog.destroyed, c.built);
        EXPECT_EQ(ExtraModuleLocks(), 0);
    }
    EXPECT_EQ(m_factory->CreateInstance(nullptr, IID_ITestWidget, nullptr), E_POINTER);
    // The refused aggregation left no reference on the outer object.
    EXPECT_EQ(outer.RefCount(), 0);
}

TEST_F(ClassFactoryTest, AggregatedCreationHandsOutTheInnerUnknown) {
    CountingUnknown outer;
    CComPtr<IUnknown> inner;
    // IID_IUnknown is the one interface the factory lets through with an outer object, so the
    // creator is reached.
    ASSERT_EQ(m_factory->CreateInstance(&outer, IID_IUnknown, inner.put_void()), S_OK);
    // The new object takes no counted reference to its outer; one would form a cycle as soon as
    // the outer held the inner.
    EXPECT_EQ(outer.RefCount(), 0);
    CComPtr<ITestWidget> widget;
    ASSERT_EQ(inner.QueryInterface(widget.put()), S_OK);
    // An interface obtained from the aggregated object counts on the outer, so the widget's
    // reference shows up here.
    EXPECT_EQ(outer.RefCount(), 1);
    // The widget goes first: inner holds the reference that keeps the aggregated object alive, and
    // dropping it destroys the object.
    widget.Reset();
    inner.Reset();
    EXPECT_EQ(g_widgetLog.destroyed, 1);
    EXPECT_EQ(outer.RefCount(), 0);
}

TEST_F(ClassFactoryTest, LockServerCountsInTheModule) {
    EXPECT_EQ(m_factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(m_factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(ExtraModuleLocks(), 2);
    EXPECT_EQ(m_factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(m_factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(ExtraModuleLocks(), 0);
}

TEST_F(ClassFactoryTest, FactoryWithoutCreatorCreatesNothing) {
    // Made without the class-object creator, so SetCreator is never called and the creator stays
    // null.
    CComObject<CComClassFactory>* unbound = nullptr;
    ASSERT_EQ(CComObject<CComClassFactory>::CreateInstance(&unbound), S_OK);
    CComPtr<IClassFactory> factory(unbound);
    void* object = &unbound;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), E_UNEXPECTED);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ClassFactoryTest, RegisteredFactoryServesCreationByClassIdentifier) {
    ScopedClassRegistration registration(CLSID_TestWidget, m_factory.Get());
    ASSERT_EQ(registration.Result(), S_OK);
    CComPtr<ITestGadget> gadget;
    EXPECT_EQ(gadget.CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_TRUE(gadget);
    EXPECT_EQ(gadget->Turn(), 2);
    EXPECT_EQ(g_widgetLog.constructed, 1);
    // Revoking stops new creations only: the gadget already made lives until its own reference is
    // dropped, and the later creation finds no class.
    EXPECT_EQ(registration.Revoke(), S_OK);
    gadget.Reset();
    EXPECT_EQ(g_widgetLog.destroyed, 1);
    EXPECT_EQ(gadget.CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(gadget);
}

}  // namespace
}  // namespace comkit
