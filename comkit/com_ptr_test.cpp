/*
 * Pins down when the smart pointer adds and releases references, using fake objects that count
 * both calls. The final count shows whether ownership balances, while the call counters reveal
 * needless pairs of AddRef and Release that the final count would hide. The fakes live on the
 * stack and outlast the counting, so a test can read a count of 0 after the last release. The
 * later tests cover interface queries, conversion between interface types and identity comparison,
 * including null and empty operands.
 */
#include "comkit/com_ptr.h"

#include <gtest/gtest.h>

#include <utility>

#include "tests/support/com_fakes.h"
#include "tests/support/comkit_test_objects.h"

namespace comkit {
namespace {

using ttmx::test::CountingUnknown;

TEST(CComPtrTest, EmptyHoldsNothing) {
    CComPtr<IUnknown> empty;
    CComPtr<IUnknown> fromNull(nullptr);
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.Get(), nullptr);
    EXPECT_FALSE(fromNull);
    EXPECT_TRUE(empty == nullptr);
}

TEST(CComPtrTest, RawPointerAndCopyTakeReferencesAndDestructorReleasesThem) {
    // Lives outside the scope so its count can still be read after the three holders are gone.
    CountingUnknown object;
    {
        CComPtr<IUnknown> first(&object);
        EXPECT_EQ(object.RefCount(), 1);
        CComPtr<IUnknown> second(first);
        EXPECT_EQ(object.RefCount(), 2);
        CComPtr<IUnknown> third;
        // Assignment copies into a temporary and swaps it in, so the net effect is one more
        // reference: 2 becomes 3.
        third = second;
        EXPECT_EQ(object.RefCount(), 3);
        EXPECT_EQ(third.Get(), &object);
        EXPECT_TRUE(first == third);
    }
    EXPECT_EQ(object.RefCount(), 0);
    EXPECT_FALSE(object.Overreleased());
}

TEST(CComPtrTest, MoveHandsOverWithoutCounting) {
    CountingUnknown object;
    CComPtr<IUnknown> first(&object);
    CComPtr<IUnknown> second(std::move(first));
    EXPECT_EQ(object.RefCount(), 1);
    // Still the one call made by the first holder; a move that added and then released would leave
    // the same RefCount but show up here.
    EXPECT_EQ(object.AddRefCalls(), 1);
    EXPECT_FALSE(first);
    CComPtr<IUnknown> third;
    third = std::move(second);
    EXPECT_EQ(object.RefCount(), 1);
    EXPECT_FALSE(second);
    EXPECT_EQ(third.Get(), &object);
}

TEST(CComPtrTest, AssignmentReleasesTheOldReferenceAndSurvivesSelfAssignment) {
    CountingUnknown a;
    CountingUnknown b;
    CComPtr<IUnknown> holder(&a);
    holder = &b;
    EXPECT_EQ(a.RefCount(), 0);
    EXPECT_EQ(b.RefCount(), 1);
    // The temporary takes its reference before the old one is let go, so the count runs 1, 2, 1.
    // Releasing first would touch 0 and could destroy a real object.
    holder = holder.Get();
    EXPECT_EQ(b.RefCount(), 1);
    // Assigning through the alias selects the copy assignment operator, where the line above used
    // the raw pointer one.
    CComPtr<IUnknown>& alias = holder;
    holder = alias;
    EXPECT_EQ(b.RefCount(), 1);
    holder = nullptr;
    EXPECT_EQ(b.RefCount(), 0);
    EXPECT_FALSE(a.Overreleased() || b.Overreleased());
}

TEST(CComPtrTest, PutReleasesWhatItHoldsBeforeHandingOutTheAddress) {
    CountingUnknown old;
    CountingUnknown fresh;
    CComPtr<IUnknown> holder(&old);
    IUnknown** slot = holder.put();
    EXPECT_EQ(old.RefCount(), 0);
    // The slot is cleared as well as released, so a callee that fails without writing leaves the
    // holder empty.
    EXPECT_EQ(*slot, nullptr);
    fresh.AddRef();  // the reference an out-argument delivers
    *slot = &fresh;
    EXPECT_EQ(holder.Get(), &fresh);
    void** voidSlot = holder.put_void();
    EXPECT_EQ(fresh.RefCount(), 0);
    EXPECT_EQ(*voidSlot, nullptr);
}

TEST(CComPtrTest, AttachTakesOverAndDetachHandsOut) {
    CountingUnknown old;
    CountingUnknown taken;
    CComPtr<IUnknown> holder(&old);
    // Stands for a reference the caller already owns, which Attach then takes over.
    taken.AddRef();
    holder.Attach(&taken);
    EXPECT_EQ(old.RefCount(), 0);
    EXPECT_EQ(taken.RefCount(), 1);
    // The only AddRef is the explicit one above; Attach added none.
    EXPECT_EQ(taken.AddRefCalls(), 1);
    IUnknown* out = holder.Detach();
    EXPECT_EQ(out, &taken);
    EXPECT_FALSE(holder);
    EXPECT_EQ(taken.RefCount(), 1);
    // After Detach the holder no longer releases this reference, so the caller must.
    out->Release();
}

TEST(CComPtrTest, ReleaseAndResetDropTheReference) {
    CountingUnknown object;
    CComPtr<IUnknown> a(&object);
    CComPtr<IUnknown> b(&object);
    a.Release();
    EXPECT_FALSE(a);
    EXPECT_EQ(object.RefCount(), 1);
    b.Reset();
    EXPECT_EQ(object.RefCount(), 0);
    b.Reset();  // empty: nothing more is released
    // One release for each holder, and none for the second Reset of b.
    EXPECT_EQ(object.ReleaseCalls(), 2);
}

TEST(CComPtrTest, CopyToGivesANewReference) {
    CountingUnknown object;
    CComPtr<IUnknown> holder(&object);
    IUnknown* out = nullptr;
    EXPECT_EQ(holder.CopyTo(&out), S_OK);
    EXPECT_EQ(out, &object);
    EXPECT_EQ(object.RefCount(), 2);
    out->Release();
    EXPECT_EQ(holder.CopyTo(nullptr), E_POINTER);
    EXPECT_EQ(object.RefCount(), 1);

    CComPtr<IUnknown> empty;
    // Preset to a non-null value to show that an empty holder overwrites the out-argument and
    // still reports success.
    out = &object;
    EXPECT_EQ(empty.CopyTo(&out), S_OK);
    EXPECT_EQ(out, nullptr);
}

TEST(CComPtrTest, QueryInterfaceAnswersSupportedInterfacesOnly) {
    // The fake answers queries for the interface given here, besides IUnknown.
    CountingUnknown object{IID_ITestWidget};
    CComPtr<IUnknown> holder(&object);

    CComPtr<ITestWidget> widget;
    EXPECT_EQ(holder.QueryInterface(widget.put()), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(widget.Get()), static_cast<IUnknown*>(&object));
    EXPECT_EQ(object.RefCount(), 2);

    CComPtr<ITestGadget> gadget;
    EXPECT_EQ(holder.QueryInterface(gadget.put()), E_NOINTERFACE);
    EXPECT_FALSE(gadget);
    // One reference each for holder and widget; the refused query added none.
    EXPECT_EQ(object.RefCount(), 2);

    void* raw = &object;
    EXPECT_EQ(holder.QueryInterface(IID_ITestUnanswered, &raw), E_NOINTERFACE);
    EXPECT_EQ(raw, nullptr);
    // E_POINTER has two causes here: a null out-argument, and below an empty holder, which still
    // clears the out-argument.
    EXPECT_EQ(holder.QueryInterface(IID_ITestWidget, nullptr), E_POINTER);

    CComPtr<IUnknown> empty;
    raw = &object;
    EXPECT_EQ(empty.QueryInterface(IID_IUnknown, &raw), E_POINTER);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(object.RefCount(), 2);
}

TEST(CComPtrTest, ConvertsFromAPointerToADerivedInterface) {
    CountingUnknown object{IID_ITestWidget};
    CComPtr<ITestWidget> widget;
    ASSERT_EQ(object.QueryInterface(IID_ITestWidget, widget.put_void()), S_OK);
    // The converting constructor shares the object by taking a second reference; it does not take
    // over the widget's.
    CComPtr<IUnknown> unknown(widget);
    EXPECT_EQ(object.RefCount(), 2);
    EXPECT_TRUE(unknown == widget);
}

TEST(CComPtrTest, IsEqualObjectComparesIdentities) {
    CountingUnknown object{IID_ITestWidget};
    CountingUnknown other;
    CComPtr<IUnknown> holder(&object);
    EXPECT_TRUE(holder.IsEqualObject(&object));
    EXPECT_FALSE(holder.IsEqualObject(&other));
    EXPECT_FALSE(holder.IsEqualObject(nullptr));
    // Two nulls count as equal, while a null against an object does not.
    EXPECT_TRUE(CComPtr<IUnknown>().IsEqualObject(nullptr));
    // Each comparison queries both sides for IUnknown, and those temporary references are gone
    // again by now.
    EXPECT_EQ(object.RefCount(), 1);
    EXPECT_EQ(other.RefCount(), 0);
}

}  // namespace
}  // namespace comkit
