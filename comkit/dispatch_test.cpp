#include "comkit/dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "comkit/com_ptr.h"
#include "tests/support/comkit_test_objects.h"
#include "comkit/variant.h"

// A dual interface with one parameter of every kind the engine converts.
struct ITestLateBound : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Read(BSTR name, VARIANT* value, LONG* quality, DATE* stamp,
                                           BSTR* unit) = 0;
    virtual HRESULT STDMETHODCALLTYPE Lookup(LONG index, VARIANT* key, VARIANT* found) = 0;
    virtual HRESULT STDMETHODCALLTYPE Join(LONG first, LONG second, BSTR* joined) = 0;
    virtual HRESULT STDMETHODCALLTYPE Echo(VARIANT* text) = 0;
};
inline const IID IID_ITestLateBound = {
    0x6a2c1f10, 0x3b41, 0x4c8e, {0x9d, 0x01, 0x52, 0x7e, 0x11, 0xa0, 0x3c, 0x30}};

namespace {

using comkit::DispatchParameter;
using Direction = comkit::ParameterDirection;

constexpr DispatchParameter kReadParameters[] = {{L"name", Direction::kIn},
                                                 {L"value", Direction::kOut},
                                                 {L"quality", Direction::kOut},
                                                 {L"stamp", Direction::kOut},
                                                 {L"unit", Direction::kOut}};
constexpr DispatchParameter kLookupParameters[] = {
    {L"index", Direction::kIn}, {L"key", Direction::kIn}, {L"found", Direction::kOut}};
constexpr DispatchParameter kJoinParameters[] = {
    {L"first", Direction::kIn}, {L"second", Direction::kIn}, {L"joined", Direction::kRetval}};
constexpr DispatchParameter kEchoParameters[] = {{L"text", Direction::kInOut}};
constexpr DISPID kRead = 10;
constexpr DISPID kLookup = 11;
constexpr DISPID kJoin = 12;
constexpr DISPID kEcho = 13;
constexpr comkit::DispatchMember kMembers[] = {
    comkit::DescribeMember<&ITestLateBound::Read>(L"Read", kRead, kReadParameters),
    comkit::DescribeMember<&ITestLateBound::Lookup>(L"Lookup", kLookup, kLookupParameters),
    comkit::DescribeMember<&ITestLateBound::Join>(L"Join", kJoin, kJoinParameters),
    comkit::DescribeMember<&ITestLateBound::Echo>(L"Echo", kEcho, kEchoParameters),
};
const comkit::DispatchInterface kLateBound{L"ITestLateBound", &IID_ITestLateBound, kMembers};

}  // namespace

const comkit::DispatchInterface& DispatchDescriptionOf(const ITestLateBound*) noexcept {
    return kLateBound;
}

namespace comkit {
namespace {

using test::CDualWidget;

// Belongs to its test (not reference counted); records what the methods received.
class LateBound : public IDispatchImpl<ITestLateBound, &IID_ITestLateBound, &LIBID_TestLib> {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE Read(BSTR name, VARIANT* value, LONG* quality, DATE* stamp,
                                   BSTR* unit) override {
        receivedName = name ? std::wstring(name, SysStringLen(name)) : L"(null)";
        value->vt = VT_R8;
        value->dblVal = 2.5;
        *quality = 192;
        *stamp = 45000.5;
        *unit = SysAllocString(L"bar");
        return failure;
    }
    HRESULT STDMETHODCALLTYPE Lookup(LONG index, VARIANT* key, VARIANT* found) override {
        receivedIndex = index;
        receivedKeyType = key->vt;
        return CopyVariant(found, *key);
    }
    HRESULT STDMETHODCALLTYPE Join(LONG first, LONG second, BSTR* joined) override {
        *joined = SysAllocString((std::to_wstring(first) + L"+" + std::to_wstring(second)).c_str());
        return failure;
    }

    // Appends "!" to the text it receives.
    HRESULT STDMETHODCALLTYPE Echo(VARIANT* text) override {
        receivedName = text->vt == VT_BSTR ? text->bstrVal : L"(no text)";
        CComVariant echoed(std::wstring_view(receivedName + L"!"));
        return echoed.Detach(text);
    }

    HRESULT failure = S_OK;
    std::wstring receivedName;
    LONG receivedIndex = 0;
    VARTYPE receivedKeyType = VT_ILLEGAL;
};

// Invoke as a script does it: arguments in call order (reversed into rgvarg here).
HRESULT CallByScript(IDispatch* dispatch, DISPID id, std::initializer_list<VARIANT*> arguments,
                     VARIANT* result, UINT* argumentError = nullptr,
                     WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET) {
    VARIANT reversed[8];
    UINT count = 0;
    for (auto it = arguments.end(); it != arguments.begin();) {
        reversed[count++] = **--it;
    }
    DISPPARAMS parameters = {reversed, nullptr, count, 0};
    return dispatch->Invoke(id, IID_NULL, 0, flags, &parameters, result, nullptr, argumentError);
}

// A VARIANT that the test owns.
struct Var : VARIANT {
    Var() { VariantInit(this); }
    template <class V>
    explicit Var(V value) {
        VariantInit(this);
        CComVariant held(value);
        held.Detach(this);
    }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    ~Var() { VariantClear(this); }
};

VARIANT ByRef(VARIANT* target) {
    VARIANT v;
    v.vt = VT_VARIANT | VT_BYREF;
    v.pvarVal = target;
    return v;
}

TEST(IDispatchImplTest, AnInterfaceWithoutDescriptionOffersNoLateBinding) {
    CComObject<CDualWidget>* object = nullptr;
    ASSERT_EQ(CComObject<CDualWidget>::CreateInstance(&object), S_OK);
    CComPtr<ITestDualB> dual(object);
    IDispatch* dispatch = dual.Get();

    EXPECT_EQ(dispatch->GetTypeInfoCount(nullptr), E_POINTER);
    wchar_t name[] = L"Beta";
    LPOLESTR names[] = {name};
    DISPID id = 5;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), E_NOTIMPL);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), E_NOTIMPL);
}

TEST(IDispatchImplTest, TypeInformationComesOnlyFromARegisteredLibrary) {
    LateBound object;
    UINT count = 7;
    EXPECT_EQ(object.GetTypeInfoCount(&count), S_OK);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&count);
#ifdef _WIN32
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(object.GetTypeInfo(0, 0, &info),
              TYPE_E_LIBNOTREGISTERED);  // the test library is never registered
#else
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(object.GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
#endif
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(object.GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
}

TEST(IDispatchImplTest, FindsMembersAndParametersWithoutRegardToCase) {
    LateBound object;
    struct Case {
        std::wstring member;
        std::wstring parameter;
        HRESULT expected;
        DISPID memberId;
        DISPID parameterId;
    };
    const Case cases[] = {
        {L"Read", L"unit", S_OK, kRead, 4},
        {L"rEAD", L"NAME", S_OK, kRead, 0},
        {L"JOIN", L"joined", S_OK, kJoin, 2},
        {L"Read", L"nothing", DISP_E_UNKNOWNNAME, kRead, DISPID_UNKNOWN},
        {L"Reads", L"name", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN, DISPID_UNKNOWN},
    };
    for (const Case& c : cases) {
        std::wstring member = c.member, parameter = c.parameter;
        LPOLESTR names[] = {member.data(), parameter.data()};
        DISPID ids[2] = {77, 77};
        EXPECT_EQ(object.GetIDsOfNames(IID_NULL, names, 2, 0, ids), c.expected) << c.member;
        EXPECT_EQ(ids[0], c.memberId) << c.member;
        EXPECT_EQ(ids[1], c.parameterId) << c.member;
    }
    std::wstring read = L"Read";
    LPOLESTR one[] = {read.data()};
    DISPID id = 77;
    EXPECT_EQ(object.GetIDsOfNames(IID_ITestLateBound, one, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST(IDispatchImplTest, FillsOutArgumentsThatScriptsPassByReference) {
    LateBound object;
    Var name(L"Plant7::Motor1");
    Var value(L"old"), quality(LONG{1}), stamp, unit(L"old");
    VARIANT refs[] = {ByRef(&value), ByRef(&quality), ByRef(&stamp), ByRef(&unit)};
    Var result(L"untouched");
    ASSERT_EQ(CallByScript(&object, kRead, {&name, &refs[0], &refs[1], &refs[2], &refs[3]}, &result), S_OK);
    EXPECT_EQ(object.receivedName, L"Plant7::Motor1");
    ASSERT_EQ(value.vt, VT_R8);
    EXPECT_EQ(value.dblVal, 2.5);
    ASSERT_EQ(quality.vt, VT_I4);
    EXPECT_EQ(quality.lVal, 192);
    ASSERT_EQ(stamp.vt, VT_DATE);
    EXPECT_EQ(stamp.date, 45000.5);
    ASSERT_EQ(unit.vt, VT_BSTR);
    EXPECT_STREQ(unit.bstrVal, L"bar");
    EXPECT_EQ(result.vt, VT_EMPTY);
}

TEST(IDispatchImplTest, FillsTypedReferencesAndDropsOutArgumentsGivenByValue) {
    LateBound object;
    Var name(L"Motor1");
    LONG quality = 0;
    DATE stamp = 0;
    BSTR unit = SysAllocString(L"freed before the call");
    VARIANT typedQuality, typedStamp, typedUnit;
    typedQuality.vt = VT_I4 | VT_BYREF;
    typedQuality.plVal = &quality;
    typedStamp.vt = VT_DATE | VT_BYREF;
    typedStamp.pdate = &stamp;
    typedUnit.vt = VT_BSTR | VT_BYREF;
    typedUnit.pbstrVal = &unit;
    Var byValue;  // as JScript passes everything: what the method writes is not returned
    ASSERT_EQ(
        CallByScript(&object, kRead, {&name, &byValue, &typedQuality, &typedStamp, &typedUnit}, nullptr),
        S_OK);
    EXPECT_EQ(byValue.vt, VT_EMPTY);
    EXPECT_EQ(quality, 192);
    EXPECT_EQ(stamp, 45000.5);
    EXPECT_STREQ(unit, L"bar");
    SysFreeString(unit);
}

TEST(IDispatchImplTest, ConvertsInArguments) {
    LateBound object;
    struct Case {
        VARIANT index;
        LONG expected;
    };
    VARIANT i2, r8, half, boolean, empty, byRefI4;
    i2.vt = VT_I2;
    i2.iVal = -7;
    r8.vt = VT_R8;
    r8.dblVal = 41.7;
    half.vt = VT_R8;
    half.dblVal = 2.5;  // rounds to even
    boolean.vt = VT_BOOL;
    boolean.boolVal = VARIANT_TRUE;
    empty.vt = VT_EMPTY;
    LONG referenced = 12;
    byRefI4.vt = VT_I4 | VT_BYREF;
    byRefI4.plVal = &referenced;
    const Case cases[] = {{i2, -7}, {r8, 42}, {half, 2}, {boolean, -1}, {empty, 0}, {byRefI4, 12}};
    for (const Case& c : cases) {
        VARIANT index = c.index;
        Var key(L"k"), found;
        VARIANT foundRef = ByRef(&found);
        ASSERT_EQ(CallByScript(&object, kLookup, {&index, &key, &foundRef}, nullptr), S_OK) << c.expected;
        EXPECT_EQ(object.receivedIndex, c.expected);
        EXPECT_EQ(object.receivedKeyType, VT_BSTR);
        EXPECT_STREQ(found.bstrVal, L"k");
    }
    // A VARIANT in argument given by reference reaches the method as the variant it refers to.
    Var index(LONG{3}), key(LONG{5}), found;
    VARIANT keyRef = ByRef(&key), foundRef = ByRef(&found);
    ASSERT_EQ(CallByScript(&object, kLookup, {&index, &keyRef, &foundRef}, nullptr), S_OK);
    EXPECT_EQ(object.receivedKeyType, VT_I4);
    EXPECT_EQ(found.lVal, 5);
}

TEST(IDispatchImplTest, InOutArgumentsReachTheMethodAndComeBackByReference) {
    LateBound object;
    Var text(L"hello");
    VARIANT byReference = ByRef(&text);
    ASSERT_EQ(CallByScript(&object, kEcho, {&byReference}, nullptr), S_OK);
    EXPECT_EQ(object.receivedName, L"hello");
    EXPECT_STREQ(text.bstrVal, L"hello!");
    ASSERT_EQ(CallByScript(&object, kEcho, {&text}, nullptr), S_OK);  // by value: a copy goes in
    EXPECT_EQ(object.receivedName, L"hello!");
    EXPECT_STREQ(text.bstrVal, L"hello!");
}

TEST(IDispatchImplTest, ReturnsTheRetvalAsResultAndTheMethodsFailureUnchanged) {
    LateBound object;
    Var first(LONG{1}), second(LONG{2});
    Var result;
    ASSERT_EQ(CallByScript(&object, kJoin, {&first, &second}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_STREQ(result.bstrVal, L"1+2");
    ASSERT_EQ(CallByScript(&object, kJoin, {&first, &second}, nullptr), S_OK);  // result not wanted: freed

    object.failure = E_ACCESSDENIED;
    Var failed;
    EXPECT_EQ(CallByScript(&object, kJoin, {&first, &second}, &failed), E_ACCESSDENIED);
    EXPECT_EQ(failed.vt, VT_EMPTY);
    // After a failure a script's variable keeps what it held; nothing the method wrote is moved there.
    Var name(L"Motor1"), value, quality(LONG{7}), stamp, unit;
    VARIANT refs[] = {ByRef(&value), ByRef(&quality), ByRef(&stamp), ByRef(&unit)};
    EXPECT_EQ(CallByScript(&object, kRead, {&name, &refs[0], &refs[1], &refs[2], &refs[3]}, nullptr),
              E_ACCESSDENIED);
    EXPECT_EQ(quality.vt, VT_I4);
    EXPECT_EQ(quality.lVal, 7);
    EXPECT_EQ(unit.vt, VT_EMPTY);
}

TEST(IDispatchImplTest, RefusesCallsItCannotMake) {
    LateBound object;
    Var one(LONG{1}), two(LONG{2}), text(L"x"), huge(1e12), array;
    ASSERT_EQ(MakeTextList({L"a"}, &array), S_OK);
    struct Case {
        const char* what;
        DISPID id;
        std::vector<VARIANT*> arguments;
        WORD flags;
        HRESULT expected;
        UINT argumentError;  // index in rgvarg, or 99 when none is reported
    };
    const Case cases[] = {
        {"unknown identifier", 99, {&one, &two}, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, 99},
        {"property put", kJoin, {&one, &two}, DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND, 99},
        {"too few", kJoin, {&one}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, 99},
        {"retval given", kJoin, {&one, &two, &one}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, 99},
        {"text for a number", kJoin, {&text, &two}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 1},
        {"array for a number", kJoin, {&one, &array}, DISPATCH_METHOD, DISP_E_TYPEMISMATCH, 0},
        {"number out of range", kJoin, {&one, &huge}, DISPATCH_METHOD, DISP_E_OVERFLOW, 0},
        {"out argument given by value", kLookup, {&one, &one, &two}, DISPATCH_METHOD, S_OK, 99},
    };
    for (const Case& c : cases) {
        VARIANT reversed[8];
        UINT count = 0;
        for (auto it = c.arguments.rbegin(); it != c.arguments.rend(); ++it) {
            reversed[count++] = **it;
        }
        DISPPARAMS parameters = {reversed, nullptr, count, 0};
        UINT argumentError = 99;
        Var result;
        EXPECT_EQ(object.Invoke(c.id, IID_NULL, 0, c.flags, &parameters, &result, nullptr, &argumentError),
                  c.expected)
            << c.what;
        EXPECT_EQ(argumentError, c.argumentError) << c.what;
    }
    Var value;
    VARIANT wrongRef;  // a by-reference number cannot receive a VARIANT
    LONG number = 0;
    wrongRef.vt = VT_I4 | VT_BYREF;
    wrongRef.plVal = &number;
    UINT argumentError = 99;
    EXPECT_EQ(CallByScript(&object, kLookup, {&one, &text, &wrongRef}, nullptr, &argumentError),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argumentError, 0u);
    EXPECT_EQ(CallByScript(&object, kRead, {&one, &value, &value, &value, &value}, nullptr, &argumentError),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argumentError, 4u);

    DISPID named = 0;
    VARIANT args[] = {one, two};
    DISPPARAMS withNames = {args, &named, 2, 1};
    EXPECT_EQ(object.Invoke(kJoin, IID_NULL, 0, DISPATCH_METHOD, &withNames, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
    DISPPARAMS plain = {args, nullptr, 2, 0};
    EXPECT_EQ(object.Invoke(kJoin, IID_ITestLateBound, 0, DISPATCH_METHOD, &plain, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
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
