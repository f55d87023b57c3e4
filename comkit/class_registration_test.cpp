/*
 * Follows a class registration through its life by looking at two sides: the reference count of a
 * fake class object, and what the system's class table answers for the identifier. A registration
 * should add one reference and make the lookup succeed; its end should take that reference away
 * and make the lookup fail. The tests reach that end by scope exit, by an early Revoke and by
 * moves between holders. They reuse the same class identifiers, so each test has to leave them
 * unregistered.
 */
#include "comkit/class_registration.h"

#include <gtest/gtest.h>

#include <utility>

#include "comkit/com_ptr.h"
#include "tests/support/com_fakes.h"

namespace comkit {
namespace {

using ttmx::test::CountingUnknown;

// {6B1C2E70-3D4A-4F0B-9E51-7A2C8D9F1B31}, {6B1C2E71-...}: classes no one else registers.
const CLSID kFirstClass = {0x6b1c2e70, 0x3d4a, 0x4f0b, {0x9e, 0x51, 0x7a, 0x2c, 0x8d, 0x9f, 0x1b, 0x31}};
const CLSID kSecondClass = {0x6b1c2e71, 0x3d4a, 0x4f0b, {0x9e, 0x51, 0x7a, 0x2c, 0x8d, 0x9f, 0x1b, 0x31}};

// The class object that a creation by class identifier would reach, or null with the failure.
HRESULT Lookup(REFCLSID clsid, CComPtr<IUnknown>* found) {
    // put_void() empties found first, so a result from an earlier lookup cannot be mistaken for
    // this one.
    return CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, found->put_void());
}

TEST(ScopedClassRegistration, RegistersForItsScopeAndRevokesAtItsEnd) {
    // Declared outside the inner scope because the class table points at this stack object until
    // the registration ends.
    CountingUnknown classObject;
    CComPtr<IUnknown> found;
    {
        ScopedClassRegistration registration(kFirstClass, &classObject);
        EXPECT_EQ(registration.Result(), S_OK);
        EXPECT_TRUE(registration.Registered());
        EXPECT_TRUE(IsEqualCLSID(registration.Clsid(), kFirstClass));
        EXPECT_EQ(classObject.RefCount(), 1) << "the class table's own reference";
        ASSERT_EQ(Lookup(kFirstClass, &found), S_OK);
        EXPECT_EQ(found.Get(), static_cast<IUnknown*>(&classObject));
        // The lookup added a reference of its own; kept, it would leave the count at 1 after the
        // scope instead of 0.
        found.Reset();
    }
    EXPECT_EQ(classObject.RefCount(), 0);
    EXPECT_FALSE(classObject.Overreleased());
    EXPECT_EQ(Lookup(kFirstClass, &found), REGDB_E_CLASSNOTREG);
}

TEST(ScopedClassRegistration, RevokeEndsItOnceAndEarly) {
    CountingUnknown classObject;
    CComPtr<IUnknown> found;
    {
        ScopedClassRegistration registration(kFirstClass, &classObject);
        ASSERT_EQ(registration.Result(), S_OK);
        EXPECT_EQ(registration.Revoke(), S_OK);
        EXPECT_FALSE(registration.Registered());
        EXPECT_EQ(classObject.RefCount(), 0);
        EXPECT_EQ(Lookup(kFirstClass, &found), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(registration.Revoke(), S_OK);  // nothing left to revoke
    }
    // The single Release is the class table's. The failed lookup never reached the object, and the
    // second Revoke and the destructor both found a cookie of 0.
    EXPECT_EQ(classObject.ReleaseCalls(), 1) << "the destructor revoked nothing more";
    EXPECT_FALSE(classObject.Overreleased());
}

TEST(ScopedClassRegistration, MovingHandsOverTheRegistration) {
    CountingUnknown first;
    CountingUnknown second;
    CComPtr<IUnknown> found;
    ScopedClassRegistration held;
    EXPECT_FALSE(held.Registered());
    {
        ScopedClassRegistration made(kFirstClass, &first);
        // The target holds nothing yet, so it has nothing to revoke; it takes the cookie and
        // leaves 0 behind, which makes the destructor of made harmless to the registration.
        held = std::move(made);
        EXPECT_FALSE(made.Registered());
    }
    EXPECT_TRUE(held.Registered()) << "the moved-from holder revoked nothing";
    EXPECT_EQ(first.RefCount(), 1);
    EXPECT_EQ(held.Result(), S_OK);

    // A holder that takes over another registration ends its own first.
    held = ScopedClassRegistration(kSecondClass, &second);
    // The count falls to 0 although the held variable lives on, since its cookie now belongs to
    // the second class.
    EXPECT_EQ(first.RefCount(), 0);
    EXPECT_EQ(Lookup(kFirstClass, &found), REGDB_E_CLASSNOTREG);
    ASSERT_EQ(Lookup(kSecondClass, &found), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IUnknown*>(&second));
    // Dropped so that the count of second can reach 0 when the registration is revoked below.
    found.Reset();

    // Move construction carries the class identifier along with the cookie, so the new holder can
    // report and revoke the second class.
    ScopedClassRegistration moved(std::move(held));
    EXPECT_TRUE(moved.Registered());
    EXPECT_TRUE(IsEqualCLSID(moved.Clsid(), kSecondClass));
    EXPECT_FALSE(held.Registered());
    EXPECT_EQ(moved.Revoke(), S_OK);
    EXPECT_EQ(second.RefCount(), 0);
    EXPECT_FALSE(first.Overreleased() || second.Overreleased());
}

TEST(ScopedClassRegistration, FailedRegistrationReportsItsResultAndRevokesNothing) {
    CComPtr<IUnknown> found;
    {
        // A null class object makes the registration fail, which leaves the cookie at 0 and gives
        // Revoke nothing to do.
        ScopedClassRegistration registration(kFirstClass, nullptr);
        EXPECT_EQ(registration.Result(), E_INVALIDARG);
        EXPECT_FALSE(registration.Registered());
        EXPECT_EQ(registration.Revoke(), S_OK);
    }
    EXPECT_EQ(Lookup(kFirstClass, &found), REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace comkit
