/*
 * Builds the COM wrappers around test classes and checks what creation, reference counting,
 * interface queries and destruction leave behind. The evidence comes from the object's own count,
 * from the global g_widgetLog, which some tests also set beforehand to force a failure, and from
 * the module lock count. A CountingUnknown plays the outer object where aggregation is involved.
 * Because the log is global, the loops over cases reset it on each pass.
 */
#include "comkit/object.h"

#include <gtest/gtest.h>

#include "comkit/com_ptr.h"
#include "tests/support/com_fakes.h"
#include "tests/support/comkit_test_objects.h"

namespace comkit {
namespace {

using test::CDualWidget;
using test::CWidget;
using test::g_widgetLog;
using ttmx::test::CountingUnknown;
using ttmx::test::RefCountOf;

class ObjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_widgetLog.Reset();
        // The baseline is read anew for each test, so locks that something else already holds do
        // not count against the object under test.
        m_baseLocks = GetModule().GetLockCount();
    }
    LONG ExtraModuleLocks() const { return GetModule().GetLockCount() - m_baseLocks; }

    LONG m_baseLocks = 0;
};

TEST_F(ObjectTest, CreateInstanceGivesAnObjectWithCountZeroAfterFinalConstruct) {
    CComObject<CWidget>* widget = nullptr;
    ASSERT_EQ(CComObject<CWidget>::CreateInstance(&widget), S_OK);
    ASSERT_NE(widget, nullptr);
    // Creation leaves the count at 0, so the caller's AddRef below takes the first reference; a
    // Release before it would go to -1 and never destroy the object.
    EXPECT_EQ(widget->m_dwRef.load(), 0);
    EXPECT_EQ(g_widgetLog.finalConstructs, 1);
    EXPECT_EQ(ExtraModuleLocks(), 1);

    EXPECT_EQ(widget->AddRef(), 1u);
    EXPECT_EQ(widget->AddRef(), 2u);
    EXPECT_EQ(widget->Release(), 1u);
    EXPECT_EQ(g_widgetLog.destroyed, 0);
    // The count reaches 0 and the wrapper deletes itself. From here on widget dangles, so the
    // remaining checks read only the log and the module.
    EXPECT_EQ(widget->Release(), 0u);
    EXPECT_EQ(g_widgetLog.destroyed, 1);
    EXPECT_EQ(g_widgetLog.finalReleases, 1);
    EXPECT_EQ(ExtraModuleLocks(), 0);
    EXPECT_EQ(CComObject<CWidget>::CreateInstance(nullptr), E_POINTER);
}

TEST_F(ObjectTest, QueryInterfaceAnswersTheMapWithOneIdentity) {
    CComObject<CWidget>* widget = nullptr;
    ASSERT_EQ(CComObject<CWidget>::CreateInstance(&widget), S_OK);
    CComPtr<ITestWidget> face(widget);

    CComPtr<ITestGadget> gadget;
    ASSERT_EQ(face.QueryInterface(gadget.put()), S_OK);
    EXPECT_EQ(gadget.Get(), static_cast<ITestGadget*>(widget));
    EXPECT_EQ(gadget->Turn(), 2);
    // Both smart pointers count on the same m_dwRef: one reference from face and one from gadget,
    // although they point at different bases of the object.
    EXPECT_EQ(RefCountOf(face.Get()), 2u);

    CComPtr<IUnknown> viaWidget;
    CComPtr<IUnknown> viaGadget;
    ASSERT_EQ(face.QueryInterface(viaWidget.put()), S_OK);
    ASSERT_EQ(gadget.QueryInterface(viaGadget.put()), S_OK);
    EXPECT_EQ(viaWidget.Get(), viaGadget.Get());
    // The cast goes through ITestWidget because the object has an IUnknown base under each of its
    // interfaces, and a direct cast would be ambiguous.
    EXPECT_EQ(viaWidget.Get(), static_cast<IUnknown*>(static_cast<ITestWidget*>(widget)));  // the first entry
    EXPECT_EQ(widget->GetUnknown(), viaWidget.Get());

    void* byIid = nullptr;
    ASSERT_EQ(widget->QueryInterface(IID_ITestOnlyByIid, &byIid), S_OK);
    // The lookup returns the pointer already adjusted to ITestGadget, so the void pointer may only
    // be cast back to that type. The query also took a reference, which the next line drops.
    EXPECT_EQ(byIid, static_cast<ITestGadget*>(widget));
    static_cast<IUnknown*>(static_cast<ITestGadget*>(byIid))->Release();

    const LONG held = widget->m_dwRef.load();
    // Starts non-null so that the null check below proves the failed query cleared it.
    void* none = widget;
    EXPECT_EQ(widget->QueryInterface(IID_ITestUnanswered, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(widget->QueryInterface(IID_ITestWidget, nullptr), E_POINTER);
    // Neither refused query may touch the count, since the caller got no pointer through which to
    // release it.
    EXPECT_EQ(widget->m_dwRef.load(), held);
}

TEST_F(ObjectTest, SecondEntryAnswersADisambiguatedInterface) {
    CComObject<CDualWidget>* dual = nullptr;
    ASSERT_EQ(CComObject<CDualWidget>::CreateInstance(&dual), S_OK);
    // GetUnknown adds no reference, so holder takes the first one and keeps the object alive for
    // the queries below.
    CComPtr<IUnknown> holder(dual->GetUnknown());

    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(holder.QueryInterface(dispatch.put()), S_OK);
    // IDispatch is reachable through more than one base, and the map entry settles which one
    // answers: here the ITestDualA path.
    EXPECT_EQ(dispatch.Get(), static_cast<IDispatch*>(static_cast<ITestDualA*>(dual)));
    CComPtr<ITestDualB> second;
    ASSERT_EQ(holder.QueryInterface(second.put()), S_OK);
    EXPECT_EQ(second->Beta(), 2);
    // One reference each for holder, dispatch and second.
    EXPECT_EQ(dual->m_dwRef.load(), 3);
}

TEST_F(ObjectTest, FailedFinalConstructDestroysTheObjectAndReturnsItsCode) {
    struct Case {
        HRESULT finalConstruct;
        HRESULT expected;
    };
    // A failure code comes back unchanged. S_FALSE passes SUCCEEDED but is not S_OK, so
    // ConstructWrapper deletes the object and turns the code into E_UNEXPECTED; returning S_FALSE
    // would look like success with a null pointer.
    const Case cases[] = {{E_ACCESSDENIED, E_ACCESSDENIED}, {E_FAIL, E_FAIL}, {S_FALSE, E_UNEXPECTED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finalConstruct);
        g_widgetLog.Reset();
        g_widgetLog.finalConstructResult = c.finalConstruct;
        // A deliberately wrong non-null pointer, never dereferenced: CreateInstance has to
        // overwrite it with null.
        CComObject<CWidget>* widget = reinterpret_cast<CComObject<CWidget>*>(&g_widgetLog);
        EXPECT_EQ(CComObject<CWidget>::CreateInstance(&widget), c.expected);
        EXPECT_EQ(widget, nullptr);
        EXPECT_EQ(g_widgetLog.constructed, 1);
        EXPECT_EQ(g_widgetLog.destroyed, 1);
        // The wrapper had taken its module lock before FinalConstruct ran, so this shows that the
        // deletion gave it back.
        EXPECT_EQ(ExtraModuleLocks(), 0);
    }
}

TEST_F(ObjectTest, AllocationFailureGivesOutOfMemory) {
    g_widgetLog.failAllocation = true;
    CComObject<CWidget>* widget = nullptr;
    // NewWrapper reports the same code whether new returns null or throws std::bad_alloc. The
    // module lock is taken in the wrapper's constructor, which is not reached here.
    EXPECT_EQ(CComObject<CWidget>::CreateInstance(&widget), E_OUTOFMEMORY);
    EXPECT_EQ(widget, nullptr);
    EXPECT_EQ(g_widgetLog.constructed, 0);
    EXPECT_EQ(ExtraModuleLocks(), 0);
}

// An exception of the object's own constructor ends the creation with E_OUTOFMEMORY in every
// wrapper, with nothing handed out and no module lock left.
TEST_F(ObjectTest, ThrowingConstructorGivesOutOfMemoryInEveryWrapper) {
    CountingUnknown outer;
    const struct {
        const char* wrapper;
        // One signature for three different wrapper types; the plain and cached entries ignore the
        // outer object.
        HRESULT (*create)(IUnknown* outer, void** made);
    } cases[] = {
        {"plain",
         [](IUnknown*, void** made) {
             return CComObject<CWidget>::CreateInstance(reinterpret_cast<CComObject<CWidget>**>(made));
         }},
        {"cached",
         [](IUnknown*, void** made) {
             return CComObjectCached<CWidget>::CreateInstance(
                 reinterpret_cast<CComObjectCached<CWidget>**>(made));
         }},
        {"aggregated",
         [](IUnknown* outerUnknown, void** made) {
             return CComAggObject<CWidget>::CreateInstance(outerUnknown,
                                                           reinterpret_cast<CComAggObject<CWidget>**>(made));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wrapper);
        g_widgetLog.Reset();
        g_widgetLog.throwInConstructor = true;
        void* made = &outer;
        EXPECT_EQ(c.create(&outer, &made), E_OUTOFMEMORY);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(g_widgetLog.constructed, 0);
        // The plain and aggregated wrappers take the module lock in their constructor body, after
        // the widget part is built. A throw from that part comes earlier, so the lock holder is
        // destroyed with nothing to give back.
        EXPECT_EQ(ExtraModuleLocks(), 0);
    }
}

TEST_F(ObjectTest, ReferencesTakenDuringDestructionDoNotDestroyTwice) {
    g_widgetLog.touchSelfInFinalRelease = true;
    CComObject<CWidget>* widget = nullptr;
    ASSERT_EQ(CComObject<CWidget>::CreateInstance(&widget), S_OK);
    widget->AddRef();
    // The count goes from 1 to 0 and the destructor parks it at -1073741823 before calling
    // FinalRelease. A reference taken and dropped there moves it to -1073741822 and back, so
    // Release does not see 0 and does not delete a second time.
    widget->Release();
    EXPECT_EQ(g_widgetLog.destroyed, 1);
    EXPECT_EQ(g_widgetLog.finalReleases, 1);
    EXPECT_EQ(g_widgetLog.countSeenInFinalRelease, kDestructionRefCount);
    EXPECT_EQ(static_cast<DWORD>(kDestructionRefCount), 0xC0000001u);
    EXPECT_EQ(ExtraModuleLocks(), 0);
}

TEST_F(ObjectTest, CachedObjectHoldsAModuleLockOnlyWhileSomeoneBesidesTheCacheHoldsIt) {
    CComObjectCached<CWidget>* cached = nullptr;
    ASSERT_EQ(CComObjectCached<CWidget>::CreateInstance(&cached), S_OK);
    EXPECT_EQ(ExtraModuleLocks(), 0);
    cached->AddRef();  // the cache's reference
    EXPECT_EQ(ExtraModuleLocks(), 0);
    cached->AddRef();  // 1 -> 2
    EXPECT_EQ(ExtraModuleLocks(), 1);
    cached->AddRef();  // 2 -> 3
    EXPECT_EQ(ExtraModuleLocks(), 1);
    // 3 -> 2: Release gives the lock back only when the new count is 1, so one remaining outside
    // holder still keeps the module locked.
    cached->Release();
    EXPECT_EQ(ExtraModuleLocks(), 1);
    cached->Release();  // 2 -> 1
    EXPECT_EQ(ExtraModuleLocks(), 0);
    cached->Release();  // 1 -> 0: destroyed, no change
    EXPECT_EQ(ExtraModuleLocks(), 0);
    EXPECT_EQ(g_widgetLog.destroyed, 1);
}

TEST_F(ObjectTest, AggregateDelegatesToTheOuterUnknownAndKeepsItsOwnCount) {
    CountingUnknown outer;
    CComAggObject<CWidget>* aggregate = nullptr;
    ASSERT_EQ(CComAggObject<CWidget>::CreateInstance(&outer, &aggregate), S_OK);
    EXPECT_EQ(ExtraModuleLocks(), 1);
    EXPECT_EQ(g_widgetLog.finalConstructs, 1);
    IUnknown* inner = aggregate;  // what the outer object keeps
    EXPECT_EQ(inner->AddRef(), 1u);
    // The contained object stores the outer pointer without a reference. Counting it would make a
    // cycle, as the outer object already owns the inner one.
    EXPECT_EQ(outer.RefCount(), 0);

    // The inner unknown hands out the contained object's interfaces; their counting goes to
    // the outer object.
    ITestWidget* widget = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_ITestWidget, reinterpret_cast<void**>(&widget)), S_OK);
    EXPECT_EQ(outer.RefCount(), 1);
    // The aggregate's own count does not see widget, whose reference went to the outer object.
    // Releasing inner first would therefore destroy the object while widget still points into it.
    EXPECT_EQ(aggregate->m_dwRef.load(), 1);
    widget->AddRef();
    EXPECT_EQ(outer.RefCount(), 2);
    widget->Release();
    EXPECT_EQ(outer.RefCount(), 1);

    // Asked through a contained interface, IUnknown is the outer object's identity.
    const LONG queriesBefore = outer.QueryInterfaceCalls();
    IUnknown* identity = nullptr;
    // The contained object forwards the whole query to the outer object without looking at its own
    // map; the call counter below confirms that.
    ASSERT_EQ(widget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(outer.QueryInterfaceCalls(), queriesBefore + 1);
    identity->Release();
    ITestGadget* gadget = nullptr;
    EXPECT_EQ(widget->QueryInterface(IID_ITestGadget, reinterpret_cast<void**>(&gadget)), E_NOINTERFACE)
        << "the outer object decides, and it does not offer ITestGadget";
    widget->Release();
    EXPECT_EQ(outer.RefCount(), 0);

    // The inner unknown answers IUnknown with itself, not with the outer object.
    IUnknown* self = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)), S_OK);
    EXPECT_EQ(self, inner);
    // The query raised the aggregate's own count to 2, so dropping it leaves the reference held
    // through inner.
    EXPECT_EQ(self->Release(), 1u);
    void* none = inner;
    EXPECT_EQ(inner->QueryInterface(IID_ITestUnanswered, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    // The last inner reference destroys the aggregate together with the contained widget, whose
    // FinalRelease the aggregate calls.
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(g_widgetLog.destroyed, 1);
    EXPECT_EQ(g_widgetLog.finalReleases, 1);
    EXPECT_EQ(ExtraModuleLocks(), 0);
    EXPECT_EQ(outer.RefCount(), 0);
    EXPECT_FALSE(outer.Overreleased());
}

TEST_F(ObjectTest, AggregateNeedsAnOuterObject) {
    CComAggObject<CWidget>* aggregate = nullptr;
    EXPECT_EQ(CComAggObject<CWidget>::CreateInstance(nullptr, &aggregate), E_INVALIDARG);
    EXPECT_EQ(aggregate, nullptr);
    // The null outer is refused before anything is allocated.
    EXPECT_EQ(g_widgetLog.constructed, 0);
}

TEST_F(ObjectTest, CreatorsAskForTheInterfaceAndDestroyWhatTheyCannotHandOut) {
    using Creator = CWidget::_CreatorClass;
    CountingUnknown outer;
    struct Case {
        const char* name;
        IUnknown* outer;
        const IID* iid;
        HRESULT expected;
        int built;
    };
    // The last column is how many objects get built, and so how many must be destroyed. An
    // interface that is not offered is noticed only by asking the finished object, hence 1; an
    // aggregated request for anything but IUnknown is refused before allocation, hence 0.
    const Case cases[] = {
        {"plain", nullptr, &IID_ITestGadget, S_OK, 1},
        {"plain, interface not offered", nullptr, &IID_ITestUnanswered, E_NOINTERFACE, 1},
        {"aggregated", &outer, &IID_IUnknown, S_OK, 1},
        {"aggregated, not IUnknown", &outer, &IID_ITestWidget, CLASS_E_NOAGGREGATION, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_widgetLog.Reset();
        void* object = &g_widgetLog;
        EXPECT_EQ(Creator::CreateInstance(c.outer, *c.iid, &object), c.expected);
        EXPECT_EQ(g_widgetLog.constructed, c.built);
        if (c.expected == S_OK) {
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(ExtraModuleLocks(), 1);
            // The creator's query took the only reference, so a single Release destroys the
            // object. In the aggregated case this is the aggregate's own unknown, which leaves the
            // outer count at 0.
            EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
        } else {
            EXPECT_EQ(object, nullptr);
        }
        EXPECT_EQ(g_widgetLog.destroyed, c.built);
        EXPECT_EQ(ExtraModuleLocks(), 0);
    }
    EXPECT_EQ(outer.RefCount(), 0);
    EXPECT_EQ(Creator::CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ObjectTest, CreatorsForOneKindOfObjectRefuseTheOther) {
    CountingUnknown outer;
    void* object = nullptr;
    // Each creator here fails before building anything: the plain one rejects an outer object, the
    // aggregating one requires it, and the last returns its template argument.
    EXPECT_EQ(CComCreator<CComObject<CWidget>>::CreateInstance(&outer, IID_IUnknown, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CComCreator<CComAggObject<CWidget>>::CreateInstance(nullptr, IID_IUnknown, &object),
              E_INVALIDARG);
    EXPECT_EQ(CComFailCreator<E_ACCESSDENIED>::CreateInstance(nullptr, IID_IUnknown, &object),
              E_ACCESSDENIED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(g_widgetLog.constructed, 0);
}

// Its DECLARE_NOT_AGGREGATABLE hides the _CreatorClass inherited from CComCoClass. CreateInstance
// looks the name up through T, so the class's own choice wins.
class CNotAggregatable : public CComObjectRootEx<CComMultiThreadModel>,
                         public CComCoClass<CNotAggregatable, &CLSID_TestOther>,
                         public ITestWidget {
  public:
    BEGIN_COM_MAP(CNotAggregatable)
    COM_INTERFACE_ENTRY(ITestWidget)
    END_COM_MAP()
    DECLARE_NOT_AGGREGATABLE(CNotAggregatable)

    LONG STDMETHODCALLTYPE Twist() override { return 3; }
};

TEST_F(ObjectTest, CoClassKnowsItsClassAndHowItMayBeCreated) {
    EXPECT_TRUE(IsEqualCLSID(CWidget::GetObjectCLSID(), CLSID_TestWidget));
    EXPECT_TRUE(IsEqualCLSID(CNotAggregatable::GetObjectCLSID(), CLSID_TestOther));

    CComPtr<ITestWidget> widget;
    // The short overload passes a null outer and takes the IID from the pointer's type, which
    // selects the plain creator.
    ASSERT_EQ(CNotAggregatable::CreateInstance(widget.put()), S_OK);
    EXPECT_EQ(widget->Twist(), 3);
    CountingUnknown outer;
    CComPtr<IUnknown> inner;
    // A non-null outer selects the CComFailCreator, which clears the result and returns its fixed
    // code without building an object.
    EXPECT_EQ(CNotAggregatable::CreateInstance(&outer, inner.put()), CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);
}

}  // namespace
}  // namespace comkit
