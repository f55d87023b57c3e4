#include "comkit/dispatch.h"

#include <gtest/gtest.h>

#include "comkit/com_ptr.h"
#include "tests/support/comkit_test_objects.h"

namespace comkit {
namespace {

using test::CDualWidget;

TEST(IDispatchImplTest, OffersNoLateBindingYet) {
    CComObject<CDualWidget>* object = nullptr;
    ASSERT_EQ(CComObject<CDualWidget>::CreateInstance(&object), S_OK);
    CComPtr<ITestDualB> dual(object);
    IDispatch* dispatch = dual.Get();

    UINT count = 7;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dispatch->GetTypeInfoCount(nullptr), E_POINTER);

    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&count);
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);

    wchar_t name[] = L"Beta";
    LPOLESTR names[] = {name};
    DISPID id = 5;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), E_NOTIMPL);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), E_NOTIMPL);
}

TEST(IDispatchImplTest, KeepsTheTypeLibraryIdentity) {
    using B = IDispatchImpl<ITestDualB, &IID_ITestDualB, &LIBID_TestLib, 2, 1>;
    EXPECT_TRUE(IsEqualIID(B::DispatchInterfaceId(), IID_ITestDualB));
    EXPECT_TRUE(IsEqualGUID(B::TypeLibraryId(), LIBID_TestLib));
    EXPECT_EQ(B::kTypeLibraryMajor, 2);
    EXPECT_EQ(B::kTypeLibraryMinor, 1);
}

}  // namespace
}  // namespace comkit
