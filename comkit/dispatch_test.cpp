/*
 * Drives late binding through IDispatchImpl the way a script would and compares return codes,
 * converted values, error indexes and ownership. One small dual interface is described by static
 * tables and implemented by a recording object, so a test can see both what Invoke answered and
 * what the method received. Arguments are written in call order, reversed into rgvarg and passed
 * as shallow copies, while the test's own variants keep ownership. Expected values branch where
 * the registered type library, Wine and the description-based engine differ. On Windows the
 * fixture registers the library first, and the last tests count references on its type
 * information.
 */
#include "comkit/dispatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comkit/com_ptr.h"
#include "comkit/variant.h"
#include "tests/support/comkit_test_objects.h"
#include "tests/support/wine.h"
#ifdef _WIN32
#include "tests/support/scoped_type_library.h"
#endif

// A dual interface with one parameter of every kind the engine converts.
struct ITestLateBound : public IDispatch {
    // The order of the parameters is part of the contract: a parameter's position is its
    // identifier when it is named in a call, so `name` is 0 and `unit` is 4.
    virtual HRESULT STDMETHODCALLTYPE Read(BSTR name, VARIANT* value, LONG* quality, DATE* stamp,
                                           BSTR* unit) = 0;
    // `key` and `found` have the same C++ type although one goes in and the other comes out. The
    // signature cannot tell them apart, so the direction has to come from the description.
    virtual HRESULT STDMETHODCALLTYPE Lookup(LONG index, VARIANT* key, VARIANT* found) = 0;
    virtual HRESULT STDMETHODCALLTYPE Join(LONG first, LONG second, BSTR* joined) = 0;
    virtual HRESULT STDMETHODCALLTYPE Echo(VARIANT* text) = 0;
};
// This identifier and the library's differ in the last byte alone (0x30 and 0x31). The addresses
// of both are template arguments of IDispatchImpl, which is why they are objects with static
// storage and not temporaries.
inline const IID IID_ITestLateBound = {
    0x6a2c1f10, 0x3b41, 0x4c8e, {0x9d, 0x01, 0x52, 0x7e, 0x11, 0xa0, 0x3c, 0x30}};
// Its type library (comkit/dispatch_test.idl), which the Windows tests register.
inline const GUID LIBID_TestLateBoundLib = {
    0x6a2c1f10, 0x3b41, 0x4c8e, {0x9d, 0x01, 0x52, 0x7e, 0x11, 0xa0, 0x3c, 0x31}};

namespace {

using comkit::DispatchParameter;
using Direction = comkit::ParameterDirection;

// DescribeMember checks the number of entries against the method, not their order or names. Two
// swapped entries would still compile, and named arguments would then reach the wrong parameter.
constexpr DispatchParameter kReadParameters[] = {{L"name", Direction::kIn},
                                                 {L"value", Direction::kOut},
                                                 {L"quality", Direction::kOut},
                                                 {L"stamp", Direction::kOut},
                                                 {L"unit", Direction::kOut}};
constexpr DispatchParameter kLookupParameters[] = {
    {L"index", Direction::kIn}, {L"key", Direction::kIn}, {L"found", Direction::kOut}};
// A caller does not pass the kRetval parameter: Join is called with two arguments and its third
// parameter arrives in the result variant. Passing three is refused with DISP_E_BADPARAMCOUNT.
constexpr DispatchParameter kJoinParameters[] = {
    {L"first", Direction::kIn}, {L"second", Direction::kIn}, {L"joined", Direction::kRetval}};
constexpr DispatchParameter kEchoParameters[] = {{L"text", Direction::kInOut}};
// The identifiers 10 to 13 lie outside the parameter positions 0 to 4, so a member identifier
// returned where a parameter's belongs makes a test fail. On Windows they must equal those in the
// registered library, because the same expectations run against it.
constexpr DISPID kRead = 10;
constexpr DISPID kLookup = 11;
constexpr DISPID kJoin = 12;
constexpr DISPID kEcho = 13;
// Each member keeps spans into the parameter arrays above and a pointer to a call thunk made from
// the method pointer. The arrays must therefore live as long as the table, which namespace scope
// gives them.
constexpr comkit::DispatchMember kMembers[] = {
    comkit::DescribeMember<&ITestLateBound::Read>(L"Read", kRead, kReadParameters),
    comkit::DescribeMember<&ITestLateBound::Lookup>(L"Lookup", kLookup, kLookupParameters),
    comkit::DescribeMember<&ITestLateBound::Join>(L"Join", kJoin, kJoinParameters),
    comkit::DescribeMember<&ITestLateBound::Echo>(L"Echo", kEcho, kEchoParameters),
};
const comkit::DispatchInterface kLateBound{L"ITestLateBound", &IID_ITestLateBound, kMembers};

}  // namespace

// The concept DescribedForDispatch looks this function up by argument type, so it stands in the
// namespace of ITestLateBound and before the first use of IDispatchImpl with it. If it were not
// found, or returned something other than a const reference, the non-Windows build would still
// compile, but GetIDsOfNames and Invoke would answer E_NOTIMPL. The pointer just selects the
// overload and is not read.
const comkit::DispatchInterface& DispatchDescriptionOf(const ITestLateBound*) noexcept {
    return kLateBound;
}

namespace comkit {
namespace {

using test::CDualWidget;
using ttmx::test::RunningUnderWine;

// Belongs to its test (not reference counted); records what the methods received. Like every COM
// method, a failing one writes none of its outputs.
class LateBound : public IDispatchImpl<ITestLateBound, &IID_ITestLateBound, &LIBID_TestLateBoundLib> {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is constant because the object lives on a test's stack: a Release must not delete
    // it, and the test has to outlive every use of the pointer.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE Read(BSTR name, VARIANT* value, LONG* quality, DATE* stamp,
                                   BSTR* unit) override {
        // The length comes from the BSTR itself, not from a terminator. A null pointer is recorded
        // as its own marker, so the tests can tell an empty string that was really allocated from
        // no string at all.
        receivedName = name ? std::wstring(name, SysStringLen(name)) : L"(null)";
        // The name is recorded before this check, so a failing call still shows that the method
        // was reached, while its outputs stay untouched.
        if (FAILED(failure)) {
            return failure;
        }
        // Overwrites the variant without clearing it, since an out parameter is taken to hold
        // nothing on entry. Any earlier content of the caller's variable must be released before
        // the method runs.
        value->vt = VT_R8;
        value->dblVal = 2.5;
        *quality = 192;
        *stamp = 45000.5;
        *unit = SysAllocString(L"bar");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Lookup(LONG index, VARIANT* key, VARIANT* found) override {
        receivedIndex = index;
        // Shows in which form the key arrived: for a key passed by reference this is the type of
        // the variant referred to, not VT_VARIANT | VT_BYREF.
        receivedKeyType = key->vt;
        return CopyVariant(found, *key);
    }
    // The joined text keeps the order of the operands, so exchanged arguments are visible: 1 and 2
    // give "1+2", not "2+1".
    HRESULT STDMETHODCALLTYPE Join(LONG first, LONG second, BSTR* joined) override {
        if (FAILED(failure)) {
            return failure;
        }
        *joined = SysAllocString((std::to_wstring(first) + L"+" + std::to_wstring(second)).c_str());
        return S_OK;
    }

    // Appends "!" to the text it receives.
    HRESULT STDMETHODCALLTYPE Echo(VARIANT* text) override {
        // The text is copied into receivedName first, so the new string no longer depends on the
        // variant that is about to be replaced.
        receivedName = text->vt == VT_BSTR ? text->bstrVal : L"(no text)";
        CComVariant echoed(std::wstring_view(receivedName + L"!"));
        return echoed.Detach(text);
    }

    // A failing code set here is returned by Read and Join before they write any output. Lookup
    // and Echo do not look at it.
    HRESULT failure = S_OK;
    // Starts empty, which a test may read as "Read was not called" as long as it passes a name
    // that is not empty.
    std::wstring receivedName;
    LONG receivedIndex = 0;
    // VT_ILLEGAL is not a type a real argument carries, so a key type left over from construction
    // cannot pass for a received one.
    VARTYPE receivedKeyType = VT_ILLEGAL;
};

// What *puArgErr holds when Invoke left it alone.
constexpr UINT kNoArgumentError = 99;

// The index of the argument with the error that Windows documents for DISP_E_TYPEMISMATCH and
// DISP_E_PARAMNOTFOUND. Wine's ITypeInfo::Invoke reports none for a type mismatch.
UINT DocumentedMismatchIndex(UINT index) {
    // Under Wine the expected value is the start value of the caller's variable, which means that
    // Invoke is expected to leave *puArgErr alone.
    return RunningUnderWine() ? kNoArgumentError : index;
}

// Invoke as a script does it: arguments in call order (reversed into rgvarg here).
HRESULT CallByScript(IDispatch* dispatch, DISPID id, std::initializer_list<VARIANT*> arguments,
                     VARIANT* result, UINT* argumentError = nullptr,
                     WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET, EXCEPINFO* exception = nullptr) {
    // A call may have at most eight arguments; the longest here is Read with five.
    VARIANT reversed[8];
    UINT count = 0;
    // IDispatch wants the last argument first: {first, second} becomes rgvarg[0] = second and
    // rgvarg[1] = first. The iterator is decremented before it is read because end() refers to no
    // element, and an empty list leaves count at 0. The entries are bitwise copies, so strings
    // still belong to the caller's variants and nothing is cleared here.
    for (auto it = arguments.end(); it != arguments.begin();) {
        reversed[count++] = **--it;
    }
    DISPPARAMS parameters = {reversed, nullptr, count, 0};
    UINT unused = kNoArgumentError;
    // A caller that does not ask for the error index still gives Invoke a valid place to write it.
    return dispatch->Invoke(id, IID_NULL, 0, flags, &parameters, result, exception,
                            argumentError ? argumentError : &unused);
}

// A VARIANT that the test owns.
struct Var : VARIANT {
    Var() { VariantInit(this); }
    template <class V>
    explicit Var(V value) {
        // The temporary converts the value and Detach moves the content out, so the temporary's
        // destructor does not free what this object now holds.
        VariantInit(this);
        CComVariant held(value);
        held.Detach(this);
    }
    // Takes `owned` over.
    explicit Var(const VARIANT& owned) : VARIANT(owned) {}
    // Two owners of one string would both clear it. Copying into a plain VARIANT stays possible
    // and is used below: that copy shares the string and must not be cleared.
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    // VariantClear does not free what a VT_BYREF variant points to, so a Var may also hold a
    // reference to a local variable.
    ~Var() { VariantClear(this); }
};

// The result owns nothing and needs no clearing, but `target` must outlive the call it is used in.
VARIANT ByRef(VARIANT* target) {
    VARIANT v;
    v.vt = VT_VARIANT | VT_BYREF;
    v.pvarVal = target;
    return v;
}

// The same late-binding tests on both builds: on Windows over the test interface's registered type
// library (registered for each test), elsewhere over its description.
class IDispatchImplTest : public testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        // A fatal failure in SetUp keeps the test body from running, so a failed registration is
        // reported once and not as a series of unrelated mismatches.
        ASSERT_EQ(library->Result(), S_OK);
#endif
    }
#ifdef _WIN32
    // Registers while the fixture is constructed, before SetUp checks the result. It is an
    // optional so that a test can withdraw the registration with reset() and make a new one with
    // emplace().
    std::optional<ttmx::test::ScopedTypeLibrary> library{std::in_place};
#endif
};

// ITestDualB has neither a description nor a registered library.
TEST_F(IDispatchImplTest, WithoutTypeInformationThereIsNoLateBinding) {
    CComObject<CDualWidget>* object = nullptr;
    ASSERT_EQ(CComObject<CDualWidget>::CreateInstance(&object), S_OK);
    CComPtr<ITestDualB> dual(object);
    IDispatch* dispatch = dual.Get();
#ifdef _WIN32
    const HRESULT expected = TYPE_E_LIBNOTREGISTERED;  // what the platform's implementation gives
#else
    const HRESULT expected = E_NOTIMPL;
#endif

    EXPECT_EQ(dispatch->GetTypeInfoCount(nullptr), E_POINTER);
    wchar_t name[] = L"Beta";
    LPOLESTR names[] = {name};
    // The start value is neither a valid answer nor DISPID_UNKNOWN, so the check below proves that
    // the identifier is written even though the call fails.
    DISPID id = 5;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), expected);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    UINT argumentError = kNoArgumentError;
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, &argumentError),
              expected);
}

TEST_F(IDispatchImplTest, TypeInformationComesOnlyFromARegisteredLibrary) {
    LateBound object;
    CComObject<CDualWidget>* widget = nullptr;
    ASSERT_EQ(CComObject<CDualWidget>::CreateInstance(&widget), S_OK);
    CComPtr<ITestDualB> unregistered(widget);
    // 7 is the answer of neither platform, so a count that was not written would be noticed.
    UINT count = 7;
    EXPECT_EQ(object.GetTypeInfoCount(&count), S_OK);
#ifdef _WIN32
    CComPtr<ITypeInfo> info;
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(object.GetTypeInfo(0, 0, info.put()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualIID(attributes->guid, IID_ITestLateBound));
    EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);  // the face late-bound callers use
    // The attributes belong to the type information and must be handed back to the same object,
    // hence before `info` is used for the next request.
    info->ReleaseTypeAttr(attributes);
    EXPECT_EQ(unregistered->GetTypeInfo(0, 0, info.put()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(info.Get(), nullptr);
    EXPECT_EQ(object.GetTypeInfo(1, 0, info.put()), DISP_E_BADINDEX);
    EXPECT_EQ(info.Get(), nullptr);
#else
    EXPECT_EQ(count, 0u);
    // A pointer that is not null and is never followed: it shows that GetTypeInfo sets its output
    // to null before it refuses the index.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&count);
    EXPECT_EQ(object.GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(unregistered->GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
#endif
}

TEST_F(IDispatchImplTest, FindsMembersAndParametersWithoutRegardToCase) {
    LateBound object;
    struct Case {
        std::wstring member;
        std::wstring parameter;
        HRESULT expected;
        DISPID memberId;
        DISPID parameterId;
    };
    // An unknown parameter fails the call but leaves the member's identifier in place. An unknown
    // member leaves both unknown: "name" is a parameter of Read, but there is no member "Reads" to
    // look it up in.
    const Case cases[] = {
        {L"Read", L"unit", S_OK, kRead, 4},
        {L"rEAD", L"NAME", S_OK, kRead, 0},
        {L"JOIN", L"joined", S_OK, kJoin, 2},
        {L"Read", L"nothing", DISP_E_UNKNOWNNAME, kRead, DISPID_UNKNOWN},
        {L"Reads", L"name", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN, DISPID_UNKNOWN},
    };
    for (const Case& c : cases) {
        // GetIDsOfNames takes pointers to writable text, so the names of the constant table are
        // copied first.
        std::wstring member = c.member, parameter = c.parameter;
        LPOLESTR names[] = {member.data(), parameter.data()};
        // 77 is not expected in any row, so both entries must have been written, also when the
        // call fails.
        DISPID ids[2] = {77, 77};
        EXPECT_EQ(object.GetIDsOfNames(IID_NULL, names, 2, 0, ids), c.expected) << c.member;
        EXPECT_EQ(ids[0], c.memberId) << c.member;
        EXPECT_EQ(ids[1], c.parameterId) << c.member;
    }
    std::wstring read = L"Read";
    LPOLESTR one[] = {read.data()};
    DISPID id = 77;
    EXPECT_EQ(object.GetIDsOfNames(IID_ITestLateBound, one, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
}

// A script passes its variables as VARIANTs by reference: a VARIANT out parameter is filled, a
// typed one (LONG*, DATE*, BSTR*) refuses such an argument, as Windows documents it for scripts
// (they must be given VARIANT out parameters); typed references of the parameter's own type are
// filled directly.
TEST_F(IDispatchImplTest, FillsOutArgumentsGivenByReference) {
    LateBound object;
    Var name(L"Plant7::Motor1");
    Var value(L"old"), quality(LONG{1}), stamp, unit(L"old");
    VARIANT refs[] = {ByRef(&value), ByRef(&quality), ByRef(&stamp), ByRef(&unit)};
    Var result;
    UINT argumentError = kNoArgumentError;
    EXPECT_EQ(CallByScript(&object, kRead, {&name, &refs[0], &refs[1], &refs[2], &refs[3]}, &result,
                           &argumentError),
              DISP_E_TYPEMISMATCH);
    // Five arguments put `name` at rgvarg[4], `value` at 3 and `quality` at 2. The variable behind
    // the reference holds a LONG, but that does not help: the argument is a reference to a VARIANT
    // and the parameter is a LONG*.
    EXPECT_EQ(argumentError, DocumentedMismatchIndex(2)) << "the quality, third in call order";
    EXPECT_EQ(object.receivedName, L"") << "not called";
    // `value` comes before the refused argument and was acceptable in itself. It still holds its
    // old text, so variables for out parameters may be cleared only after the whole argument list
    // has been accepted.
    EXPECT_STREQ(value.bstrVal, L"old");
    EXPECT_EQ(quality.lVal, 1);

    LONG typedQuality = 0;
    DATE typedStamp = 0;
    // A reference to a BSTR may already hold a string. Invoke has to release it before the method
    // stores a new one, because Read overwrites the pointer without looking at it.
    BSTR typedUnit = SysAllocString(L"freed before the call");
    VARIANT qualityRef, stampRef, unitRef;
    qualityRef.vt = VT_I4 | VT_BYREF;
    qualityRef.plVal = &typedQuality;
    stampRef.vt = VT_DATE | VT_BYREF;
    stampRef.pdate = &typedStamp;
    unitRef.vt = VT_BSTR | VT_BYREF;
    unitRef.pbstrVal = &typedUnit;
    ASSERT_EQ(CallByScript(&object, kRead, {&name, &refs[0], &qualityRef, &stampRef, &unitRef}, &result),
              S_OK);
    EXPECT_EQ(object.receivedName, L"Plant7::Motor1");
    ASSERT_EQ(value.vt, VT_R8);
    EXPECT_EQ(value.dblVal, 2.5);
    EXPECT_EQ(typedQuality, 192);
    EXPECT_EQ(typedStamp, 45000.5);
    EXPECT_STREQ(typedUnit, L"bar");
    // Read has no retval parameter, so the result variant stays empty although the call succeeded.
    EXPECT_EQ(result.vt, VT_EMPTY);
    SysFreeString(typedUnit);
}

TEST_F(IDispatchImplTest, DropsOutArgumentsGivenByValue) {
    LateBound object;
    Var name(L"Motor1");
    Var value, quality, stamp, unit;  // as JScript passes everything: what the method writes is not returned
    // Read still needs somewhere to write, so each out parameter gets a temporary, and the text
    // stored for `unit` has to be freed by the dispatcher.
    ASSERT_EQ(CallByScript(&object, kRead, {&name, &value, &quality, &stamp, &unit}, nullptr), S_OK);
    EXPECT_EQ(object.receivedName, L"Motor1");
    for (const VARIANT* output : {&value, &quality, &stamp, &unit}) {
        EXPECT_EQ(output->vt, VT_EMPTY);
    }
}

// A VARIANT of type `type` with `set` applied to it.
template <class Set>
VARIANT Make(VARTYPE type, Set set) {
    // The type is set before `set` runs, and `set` must fill the union member that belongs to it.
    // The result has no owner; content that needs clearing has to be wrapped in a Var.
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    set(v);
    return v;
}

TEST_F(IDispatchImplTest, ConvertsInArguments) {
    LateBound object;
    // Declared before the table because one row keeps its address and reads it during the calls.
    LONG referenced = 12;
    struct Case {
        const char* what;
        Var index;
        LONG expected;
    };
    // Fractions round to the nearest number and halves to the even one: 41.7 gives 42, 2.5 gives 2
    // and "3.5" gives 4. The date 45000.5 gives 45000, which is both its day and its even
    // neighbour. True is -1 because VARIANT_TRUE has all bits set.
    const Case cases[] = {
        {"short", Var(Make(VT_I2, [](VARIANT& v) { v.iVal = -7; })), -7},
        {"fraction", Var(Make(VT_R8, [](VARIANT& v) { v.dblVal = 41.7; })), 42},
        {"half, to even", Var(Make(VT_R8, [](VARIANT& v) { v.dblVal = 2.5; })), 2},
        {"true", Var(Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; })), -1},
        {"empty", Var(), 0},
        {"number by reference", Var(Make(VT_I4 | VT_BYREF, [&](VARIANT& v) { v.plVal = &referenced; })), 12},
        {"date: its day", Var(Make(VT_DATE, [](VARIANT& v) { v.date = 45000.5; })), 45000},
        {"digits", Var(L"-35"), -35},
        {"digits with blanks and sign", Var(L" +8 "), 8},
        {"text with a fraction, to even", Var(L"3.5"), 4},
        {"text with an exponent", Var(L"1e3"), 1000},
    };
    for (const Case& c : cases) {
        // A shallow copy, because the table is constant and CallByScript wants a writable variant.
        // The row keeps the ownership, so the copy is not cleared.
        VARIANT index = c.index;
        Var key(L"k"), found;
        VARIANT foundRef = ByRef(&found);
        // No row expects 12345, so a value left from the previous row cannot satisfy the check.
        object.receivedIndex = 12345;
        ASSERT_EQ(CallByScript(&object, kLookup, {&index, &key, &foundRef}, nullptr), S_OK) << c.what;
        EXPECT_EQ(object.receivedIndex, c.expected) << c.what;
        // A VARIANT parameter takes the argument as it is: the key stays text, while the index
        // beside it is converted to LONG.
        EXPECT_EQ(object.receivedKeyType, VT_BSTR);
        EXPECT_STREQ(found.bstrVal, L"k");
    }
    // A VARIANT in argument given by reference reaches the method as the variant it refers to.
    Var index(LONG{3}), key(LONG{5}), found;
    VARIANT keyRef = ByRef(&key), foundRef = ByRef(&found);
    ASSERT_EQ(CallByScript(&object, kLookup, {&index, &keyRef, &foundRef}, nullptr), S_OK);
    EXPECT_EQ(object.receivedKeyType, VT_I4);
    EXPECT_EQ(found.lVal, 5);

    // Numbers where text is wanted reach the method written as text.
    struct TextCase {
        // A plain VARIANT is enough because numbers, booleans and empty values own no memory.
        VARIANT name;
        const wchar_t* expected;
    };
    // 4000000000 does not fit a LONG and must be read as unsigned; taken as signed bits it would
    // come out as "-294967296". The empty value must arrive as an allocated string of length zero,
    // since a null BSTR would be recorded as "(null)".
    const TextCase textCases[] = {
        {Make(VT_I4, [](VARIANT& v) { v.lVal = -17; }), L"-17"},
        {Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), L"-1"},
        {Make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), L"0"},
        {Make(VT_R8, [](VARIANT& v) { v.dblVal = 2.5; }), L"2.5"},
        {Make(VT_R8, [](VARIANT& v) { v.dblVal = 1e20; }), L"1E+20"},
        {Make(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }), L"4000000000"},
        {Make(VT_I8, [](VARIANT& v) { v.llVal = 5; }), L"5"},
        {Make(VT_EMPTY, [](VARIANT&) {}), L""},
    };
    for (const TextCase& c : textCases) {
        VARIANT name = c.name;
        Var value, quality, stamp, unit;
        object.receivedName = L"(not called)";
        ASSERT_EQ(CallByScript(&object, kRead, {&name, &value, &quality, &stamp, &unit}, nullptr), S_OK)
            << testing::PrintToString(std::wstring(c.expected));
        EXPECT_EQ(object.receivedName, c.expected);
    }
}

TEST_F(IDispatchImplTest, InOutArgumentsReachTheMethodAndComeBackByReference) {
    LateBound object;
    Var text(L"hello");
    // Echo takes its input from this variant and leaves its output there, so its content must not
    // be cleared before the call, unlike that of a pure out parameter.
    VARIANT byReference = ByRef(&text);
    ASSERT_EQ(CallByScript(&object, kEcho, {&byReference}, nullptr), S_OK);
    EXPECT_EQ(object.receivedName, L"hello");
    EXPECT_STREQ(text.bstrVal, L"hello!");
    Var byValue(L"again");
    // The entry shares its string with `byValue`. The array is built here and passed to Invoke
    // directly so that the entry can be examined after the call, which CallByScript would hide.
    VARIANT arguments[] = {byValue};
    DISPPARAMS parameters = {arguments, nullptr, 1, 0};
    UINT argumentError = kNoArgumentError;
    ASSERT_EQ(
        object.Invoke(kEcho, IID_NULL, 0, DISPATCH_METHOD, &parameters, nullptr, nullptr, &argumentError),
        S_OK);
    EXPECT_EQ(object.receivedName, L"again");
#ifndef _WIN32
    // By value: the method works on a copy. (Wine hands the method the caller's own rgvarg entry,
    // which it then changes; Windows documents neither.)
    EXPECT_EQ(arguments[0].bstrVal, byValue.bstrVal);
    EXPECT_STREQ(byValue.bstrVal, L"again");
#else
    // Different pointers mean that the method replaced the entry's text, so the string `byValue`
    // still points to is already gone. Equal pointers mean that nothing changed, and `byValue`
    // frees the string as usual.
    if (arguments[0].bstrVal != byValue.bstrVal) {
        VariantClear(&arguments[0]);  // the method's text, which the caller now owns
        byValue.vt = VT_EMPTY;        // freed by the method
    }
#endif
}

TEST_F(IDispatchImplTest, ReturnsTheRetvalAsResultAndTheMethodsFailureAsAnException) {
    LateBound object;
    Var first(LONG{1}), second(LONG{2});
    Var result;
    ASSERT_EQ(CallByScript(&object, kJoin, {&first, &second}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_STREQ(result.bstrVal, L"1+2");
    ASSERT_EQ(CallByScript(&object, kJoin, {&first, &second}, nullptr), S_OK);  // result not wanted: freed

    // The method's own code reaches the caller in the exception information.
    object.failure = E_ACCESSDENIED;
    Var failed;
    // Zeroed so that the three strings are null if Invoke does not fill them; SysFreeString
    // accepts null.
    EXCEPINFO exception{};
    exception.scode = S_OK;
    EXPECT_EQ(CallByScript(&object, kJoin, {&first, &second}, &failed, nullptr,
                           DISPATCH_METHOD | DISPATCH_PROPERTYGET, &exception),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_ACCESSDENIED);
    // An EXCEPINFO carries its error either in wCode or in scode, so wCode must be 0 for the
    // caller to use the method's code.
    EXPECT_EQ(exception.wCode, 0);
#ifndef _WIN32
    // No result after a failure. (Wine leaves a result of the retval's type, VT_BSTR without text;
    // Windows documents nothing for it.)
    EXPECT_EQ(failed.vt, VT_EMPTY);
#endif
    // The caller owns the strings of the exception information, whoever filled them.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    EXPECT_EQ(CallByScript(&object, kJoin, {&first, &second}, nullptr),
              DISP_E_EXCEPTION);  // no information wanted
}

TEST_F(IDispatchImplTest, TakesNamedArguments) {
    LateBound object;
    Var result;
    VARIANT arguments[2];
    arguments[0].vt = VT_I4;  // named: "first"
    arguments[0].lVal = 4;
    arguments[1].vt = VT_I4;  // named: "second"
    arguments[1].lVal = 9;
    // Entry i names the parameter that rgvarg[i] is for, and named arguments stand at the front of
    // rgvarg. Here 4 goes to parameter 0 and 9 to parameter 1, without the reversal that
    // positional arguments have.
    DISPID named[] = {0, 1};
    DISPPARAMS both = {arguments, named, 2, 2};
    UINT argumentError = kNoArgumentError;
    ASSERT_EQ(object.Invoke(kJoin, IID_NULL, 0, DISPATCH_METHOD, &both, &result, nullptr, &argumentError),
              S_OK);
    EXPECT_STREQ(result.bstrVal, L"4+9");
    // The same values with exchanged names: 4 is now the second operand and 9 the first.
    DISPID swapped[] = {1, 0};
    DISPPARAMS reordered = {arguments, swapped, 2, 2};
    ASSERT_EQ(
        object.Invoke(kJoin, IID_NULL, 0, DISPATCH_METHOD, &reordered, &result, nullptr, &argumentError),
        S_OK);
    EXPECT_STREQ(result.bstrVal, L"9+4");
    // rgvarg[0] = 4 is named as parameter 1. The remaining entry, 9, is positional and fills
    // parameter 0.
    DISPID oneNamed[] = {1};  // the second named, the first by position (the last in rgvarg)
    DISPPARAMS mixed = {arguments, oneNamed, 2, 1};
    ASSERT_EQ(object.Invoke(kJoin, IID_NULL, 0, DISPATCH_METHOD, &mixed, &result, nullptr, &argumentError),
              S_OK);
    EXPECT_STREQ(result.bstrVal, L"9+4");
}

TEST_F(IDispatchImplTest, RefusesCallsItCannotMake) {
    LateBound object;
    // 1e12 is a valid number above the largest LONG, 2147483647, so it is refused as an overflow
    // and not as a type mismatch. The table below points to these variants, so they must outlive
    // it.
    Var one(LONG{1}), two(LONG{2}), text(L"x"), huge(1e12), array, hexadecimal(L"0x10"), word(L"True");
    Var largeUnsigned(Make(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }));
    ASSERT_EQ(MakeTextList({L"a"}, &array), S_OK);
    struct Case {
        const char* what;
        DISPID id;
        std::vector<VARIANT*> arguments;
        WORD flags;
        HRESULT expected;
        UINT argumentError;  // index in rgvarg, or kNoArgumentError when none is reported
    };
    // The error index counts in rgvarg, from the last argument: for {text, two} the text is at
    // index 1, for {one, array} the array is at index 0. An overflow reports no index here, unlike
    // a mismatch.
    const Case cases[] = {
        {"unknown identifier", 99, {&one, &two}, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, kNoArgumentError},
        {"property put", kJoin, {&one, &two}, DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND, kNoArgumentError},
        {"too few", kJoin, {&one}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, kNoArgumentError},
        {"retval given", kJoin, {&one, &two, &one}, DISPATCH_METHOD, DISP_E_BADPARAMCOUNT, kNoArgumentError},
        {"text for a number",
         kJoin,
         {&text, &two},
         DISPATCH_METHOD,
         DISP_E_TYPEMISMATCH,
         DocumentedMismatchIndex(1)},
        {"array for a number",
         kJoin,
         {&one, &array},
         DISPATCH_METHOD,
         DISP_E_TYPEMISMATCH,
         DocumentedMismatchIndex(0)},
        {"number out of range", kJoin, {&one, &huge}, DISPATCH_METHOD, DISP_E_OVERFLOW, kNoArgumentError},
        {"hexadecimal text for a number",
         kJoin,
         {&hexadecimal, &two},
         DISPATCH_METHOD,
         DISP_E_TYPEMISMATCH,
         DocumentedMismatchIndex(1)},
        {"a word for a number",
         kJoin,
         {&one, &word},
         DISPATCH_METHOD,
         DISP_E_TYPEMISMATCH,
         DocumentedMismatchIndex(0)},
        // Wine's ITypeInfo::Invoke takes an unsigned number above the range as its bits (4000000000
        // as -294967296); the automation conversion documents DISP_E_OVERFLOW.
        {"unsigned number out of range",
         kJoin,
         {&one, &largeUnsigned},
         DISPATCH_METHOD,
         RunningUnderWine() ? S_OK : DISP_E_OVERFLOW,
         kNoArgumentError},
        {"out argument given by value", kLookup, {&one, &one, &two}, DISPATCH_METHOD, S_OK, kNoArgumentError},
    };
    for (const Case& c : cases) {
        VARIANT reversed[8];
        UINT count = 0;
        for (auto it = c.arguments.rbegin(); it != c.arguments.rend(); ++it) {
            reversed[count++] = **it;
        }
        DISPPARAMS parameters = {reversed, nullptr, count, 0};
        UINT argumentError = kNoArgumentError;
        // A fresh result for each row, so nothing is carried over from a call that succeeded.
        Var result;
        EXPECT_EQ(object.Invoke(c.id, IID_NULL, 0, c.flags, &parameters, &result, nullptr, &argumentError),
                  c.expected)
            << c.what;
        EXPECT_EQ(argumentError, c.argumentError) << c.what;
    }
#ifndef _WIN32
    {
        // A by-reference number cannot receive a VARIANT. (Windows documents nothing for it; Wine
        // accepts the call.)
        VARIANT wrongRef;
        LONG number = 0;
        wrongRef.vt = VT_I4 | VT_BYREF;
        wrongRef.plVal = &number;
        UINT argumentError = kNoArgumentError;
        EXPECT_EQ(CallByScript(&object, kLookup, {&one, &text, &wrongRef}, nullptr, &argumentError),
                  DISP_E_TYPEMISMATCH);
        // The reference is the last of three arguments in call order and therefore rgvarg[0].
        EXPECT_EQ(argumentError, 0u);
    }
#endif

    // A named argument must name a parameter of the method. Wine answers DISP_E_BADPARAMCOUNT and
    // reports no argument.
    VARIANT args[] = {one, two};
    {
        // Join has the positions 0 to 2, so 5 names nothing. named[0] belongs to rgvarg[0], hence
        // the error index 0.
        DISPID named[] = {5};
        DISPPARAMS withNames = {args, named, 2, 1};
        UINT argumentError = kNoArgumentError;
        EXPECT_EQ(
            object.Invoke(kJoin, IID_NULL, 0, DISPATCH_METHOD, &withNames, nullptr, nullptr, &argumentError),
            RunningUnderWine() ? DISP_E_BADPARAMCOUNT : DISP_E_PARAMNOTFOUND);
        EXPECT_EQ(argumentError, RunningUnderWine() ? kNoArgumentError : 0u);
    }
#ifndef _WIN32
    // ... and one not given by position, only once. (Windows documents neither; Wine refuses the
    // first with DISP_E_BADPARAMCOUNT and takes the second.)
    struct NamedCase {
        const char* what;
        DISPID named[2];
        UINT namedCount;
        UINT argumentError;
    };
    // With {1, 1} both entries claim the second parameter and the later one, index 1, is reported.
    // In the other row one name is in use: rgvarg[1] fills parameter 0 by position, so the named
    // entry at index 0 is refused; the second 0 just fills the array.
    const NamedCase namedCases[] = {
        {"named twice", {1, 1}, 2, 1},
        {"also given by position", {0, 0}, 1, 0},
    };
    for (const NamedCase& c : namedCases) {
        DISPID named[2] = {c.named[0], c.named[1]};
        DISPPARAMS withNames = {args, named, 2, c.namedCount};
        UINT argumentError = kNoArgumentError;
        EXPECT_EQ(
            object.Invoke(kJoin, IID_NULL, 0, DISPATCH_METHOD, &withNames, nullptr, nullptr, &argumentError),
            DISP_E_PARAMNOTFOUND)
            << c.what;
        EXPECT_EQ(argumentError, c.argumentError) << c.what;
    }
#endif
    // The same arguments make a valid call with IID_NULL, so the refusal can come from the riid
    // alone.
    DISPPARAMS plain = {args, nullptr, 2, 0};
    UINT argumentError = kNoArgumentError;
    EXPECT_EQ(object.Invoke(kJoin, IID_ITestLateBound, 0, DISPATCH_METHOD, &plain, nullptr, nullptr,
                            &argumentError),
              DISP_E_UNKNOWNINTERFACE);
}

TEST_F(IDispatchImplTest, KeepsTheTypeLibraryIdentity) {
    using B = IDispatchImpl<ITestDualB, &IID_ITestDualB, &LIBID_TestLib, 2, 1>;
    // The version 2.1 differs from the template's defaults 1 and 0, so a default used by mistake
    // would show. Static members are enough here; no object is made.
    EXPECT_TRUE(IsEqualIID(B::DispatchInterfaceId(), IID_ITestDualB));
    EXPECT_TRUE(IsEqualGUID(B::TypeLibraryId(), LIBID_TestLib));
    EXPECT_EQ(B::kTypeLibraryMajor, 2);
    EXPECT_EQ(B::kTypeLibraryMinor, 1);
}

#ifdef _WIN32
// The references held on the dispatch face of the test interface's type information, counted on
// a reference of the test's own.
class TypeInfoReferences {
  public:
    // Counting works as long as this load and the one under test yield the same type information
    // object. The probe keeps that object alive, so its count can be read even when nothing else
    // holds it.
    TypeInfoReferences() {
        EXPECT_EQ(LoadRegisteredTypeInfo(LIBID_TestLateBoundLib, 1, 0, LOCALE_NEUTRAL, IID_ITestLateBound,
                                         m_probe.put()),
                  S_OK);
    }
    // Besides the probe's own.
    ULONG Count() const {
        // A failed load has already been reported by the constructor; 0 avoids following a null
        // pointer.
        if (!m_probe) {
            return 0;
        }
        // COM offers no direct way to read a count, but Release returns what remains after it.
        // With the probe and one kept load, AddRef makes 3, Release returns 2 and the result is 1.
        // This holds only while no other thread takes or releases references.
        m_probe.Get()->AddRef();
        return m_probe.Get()->Release() - 1;
    }

  private:
    CComPtr<ITypeInfo> m_probe;
};

TEST_F(IDispatchImplTest, LoadsTheTypeInformationOnceAndGivesItBack) {
    TypeInfoReferences references;
    // The counts below are compared with this start value because other holders in the program may
    // already have references.
    const ULONG before = references.Count();
    RegisteredTypeInfo typeInfo(&LIBID_TestLateBoundLib, 1, 0, &IID_ITestLateBound);
    wchar_t join[] = L"join";
    LPOLESTR names[] = {join};
    for (int call = 0; call < 3; ++call) {
        DISPID id = 0;
        ASSERT_EQ(typeInfo.GetIDsOfNames(names, 1, &id), S_OK);
        EXPECT_EQ(id, kJoin);
        // The count stays one above the start after each of the three calls: the first keeps a
        // reference and the later ones add none.
        EXPECT_EQ(references.Count(), before + 1) << "call " << call;
    }
    {
        CComPtr<ITypeInfo> handedOut;
        ASSERT_EQ(typeInfo.GetTypeInfo(handedOut.put()), S_OK);
        EXPECT_EQ(references.Count(), before + 2);
    }
    // RegisteredTypeInfo has a trivial destructor, so leaving the scope would not give the
    // reference back.
    typeInfo.Release();
    EXPECT_EQ(references.Count(), before);

    // Threads that make the first call at once keep one load between them.
    std::vector<std::thread> threads;
    // The vector has its full size before the first thread starts and does not grow, so the
    // references the threads hold stay valid. E_UNEXPECTED makes a result that was not written
    // fail the check.
    std::vector<HRESULT> results(4, E_UNEXPECTED);
    for (HRESULT& result : results) {
        threads.emplace_back([&typeInfo, &result, &names] {
            DISPID id = 0;
            result = typeInfo.GetIDsOfNames(names, 1, &id);
        });
    }
    // The results and the count may be read only after all threads have ended.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (HRESULT result : results) {
        EXPECT_EQ(result, S_OK);
    }
    // Several threads may have loaded at the same time, but the ones that lost the race must have
    // released theirs, so one reference remains.
    EXPECT_EQ(references.Count(), before + 1);
    typeInfo.Release();
    EXPECT_EQ(references.Count(), before);
}

TEST_F(IDispatchImplTest, AnUnregisteredLibraryIsLookedUpAgainByTheNextCall) {
    RegisteredTypeInfo typeInfo(&LIBID_TestLateBoundLib, 1, 0, &IID_ITestLateBound);
    // Withdraws the registration before the instance is first used; constructing the instance
    // loaded nothing.
    library.reset();
    wchar_t join[] = L"Join";
    LPOLESTR names[] = {join};
    DISPID id = 0;
    EXPECT_EQ(typeInfo.GetIDsOfNames(names, 1, &id), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    UINT argumentError = kNoArgumentError;
    // The null face is not reached: the load fails first, and its code is returned.
    EXPECT_EQ(typeInfo.Invoke(nullptr, kJoin, DISPATCH_METHOD, &none, nullptr, nullptr, &argumentError),
              TYPE_E_LIBNOTREGISTERED);
    library.emplace();
    ASSERT_EQ(library->Result(), S_OK);
    // The same instance succeeds now, so the earlier failure was not stored in it.
    EXPECT_EQ(typeInfo.GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, kJoin);
    typeInfo.Release();
}

// The interfaces' own type information is given back when the binary's module ends.
TEST_F(IDispatchImplTest, TheModulesEndGivesBackWhatLateBindingLoaded) {
    TypeInfoReferences references;
    const ULONG before = references.Count();
    LateBound object;
    Var first(LONG{1}), second(LONG{2}), result;
    ASSERT_EQ(CallByScript(&object, kJoin, {&first, &second}, &result), S_OK);
    EXPECT_EQ(references.Count(), before + 1);
    ASSERT_EQ(GetModule().GetObjectMap(), nullptr) << "this program's module holds no classes";
    // Ending the module must release what the static instance inside IDispatchImpl holds, although
    // `object` still exists: the load belongs to the interface, not to the object.
    GetModule().Term();
    EXPECT_EQ(references.Count(), before);
    ASSERT_EQ(CallByScript(&object, kJoin, {&first, &second}, &result), S_OK);  // loaded again
    EXPECT_EQ(references.Count(), before + 1);
    // Called directly this time, without the rest of Term(), and with the same effect on the
    // count. It also leaves nothing loaded behind for the tests that follow.
    ReleaseRegisteredTypeInfo();
    EXPECT_EQ(references.Count(), before);
}
#endif

}  // namespace
}  // namespace comkit
