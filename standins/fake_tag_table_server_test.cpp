/*
 * Runs a FakeTagTableServer against a simulated plant that the fixture also holds, so a test can
 * edit the plant and watch the next call answer from the new data. The tests call the server's COM
 * methods directly, then check the HRESULT, the outputs and, in two tests, the call log. Expected
 * tag names, values and states are those of the default plant, so changing that data breaks these
 * tests even if the server is unchanged. Results forced on a server and calls logged by it stay
 * with that object, and SetUp creates a new one for each test.
 */
#include "standins/fake_tag_table_server.h"

#include <gtest/gtest.h>

#include <functional>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/variant.h"
#include "comkit/variant.h"

namespace ttmx::standins {
namespace {

class FakeTagTableServerTest : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use m_server
        // without checking it first.
        ASSERT_EQ(S_OK, FakeTagTableServer::Create(m_plant, L"Plant7", L"PC7A", &m_server));
    }

    // Member initializers run before SetUp, so the plant exists when Create receives it.
    std::shared_ptr<SimulatedPlant> m_plant = SimulatedPlant::MakeDefault();
    // The only reference to the server at the start of a test; the reference-count test relies on
    // that 1.
    ObjectPtr<FakeTagTableServer> m_server;
};

// The strings of a one-dimensional VARIANT array; fails the test on another shape.
std::vector<std::wstring> TextsOf(const VARIANT& list) {
    std::vector<std::wstring> texts;
    // ASSERT_ macros return without a value and so do not compile in a function that returns one;
    // hence EXPECT_ here and the explicit return below, which keeps parray from being read on a
    // wrong type.
    EXPECT_EQ(VT_ARRAY | VT_VARIANT, list.vt);
    if (list.vt != (VT_ARRAY | VT_VARIANT)) {
        return texts;
    }
    EXPECT_EQ(1u, SafeArrayGetDim(list.parray));
    // An empty array with lower bound 0 has the upper bound -1, so the loop below does not run for
    // it, nor if the bound cannot be read.
    LONG upper = -1;
    SafeArrayGetUBound(list.parray, 1, &upper);
    VARIANT* items = nullptr;
    // Locks the array and gives direct access to its elements. The matching SafeArrayUnaccessData
    // is needed because a locked array cannot be destroyed.
    SafeArrayAccessData(list.parray, reinterpret_cast<void**>(&items));
    for (LONG i = 0; i <= upper; ++i) {
        EXPECT_EQ(VT_BSTR, items[i].vt);
        // An item of another type adds an empty text, so the later texts keep their positions when
        // the lists are compared.
        texts.emplace_back(items[i].vt == VT_BSTR ? items[i].bstrVal : L"");
    }
    SafeArrayUnaccessData(list.parray);
    return texts;
}

TEST_F(FakeTagTableServerTest, ReadTagDataAnswersFromThePlantAsItIsNow) {
    comkit::CComBSTR tag(L"Motor1.Speed");
    comkit::CComVariant value;
    LONG quality = 0;
    DATE time = 0;
    comkit::CComBSTR unit;
    ASSERT_EQ(S_OK, m_server->ReadTagData(tag, value.put(), &quality, &time, unit.put()));
    EXPECT_EQ(VT_R8, value.Get().vt);
    EXPECT_EQ(1450.0, value.Get().dblVal);
    EXPECT_EQ(kQualityGood, quality);
    // A DATE counts days, with the time of day as the fraction: .5 is noon. The value is exact in
    // a double, so comparing with EXPECT_EQ is sound.
    EXPECT_EQ(45000.5, time);
    EXPECT_EQ(L"rpm", unit.View());

    // Replaces a VT_R8 by a VT_I4, so the second read shows that type and value both come from the
    // plant at call time, not from a copy made in Create.
    ASSERT_TRUE(m_plant->SetTagValue(L"Plant7", L"Motor1.Speed", comkit::CComVariant(LONG{900}).Get()));
    ASSERT_EQ(S_OK, m_server->ReadTagData(tag, value.put(), &quality, &time, unit.put()));
    EXPECT_EQ(VT_I4, value.Get().vt);
    EXPECT_EQ(900, value.Get().lVal);
}

TEST_F(FakeTagTableServerTest, UnknownTagOrServerFailsWithInvalidArgAndLeavesOutputs) {
    ObjectPtr<FakeTagTableServer> nowhere;
    ASSERT_EQ(S_OK, FakeTagTableServer::Create(m_plant, L"", L"PCX", &nowhere));
    for (FakeTagTableServer* server : {m_server.Get(), nowhere.Get()}) {
        // Each server fails for one reason only: Plant7 is known but has no Motor9.Speed, while
        // the server without a name fails even for Motor1.Speed, which Plant7 does have.
        comkit::CComBSTR tag(server == m_server.Get() ? L"Motor9.Speed" : L"Motor1.Speed");
        // The outputs start with values that a successful read would replace, so any write by the
        // failing call shows up below.
        comkit::CComVariant value(LONG{5});
        LONG quality = -1;
        DATE time = -1;
        BSTR unit = nullptr;
        EXPECT_EQ(E_INVALIDARG,
                  server->ReadTagData(tag, const_cast<VARIANT*>(&value.Get()), &quality, &time, &unit));
        EXPECT_EQ(5, value.Get().lVal);
        EXPECT_EQ(-1, quality);
        EXPECT_EQ(-1, time);
        EXPECT_EQ(nullptr, unit);
    }
}

// The answering-host tag names the server's host; a server the plant does not know has none.
TEST_F(FakeTagTableServerTest, AnsweringHostTagNamesTheHostOfAKnownServer) {
    // Same plant and same server name as m_server; only the host differs, so the answer can only
    // be told apart by the host name.
    ObjectPtr<FakeTagTableServer> standby;
    ObjectPtr<FakeTagTableServer> nowhere;
    ASSERT_EQ(S_OK, FakeTagTableServer::Create(m_plant, L"Plant7", L"PC7B", &standby));
    ASSERT_EQ(S_OK, FakeTagTableServer::Create(m_plant, L"", L"PCX", &nowhere));
    {
        comkit::CComVariant untouched(LONG{5});
        LONG quality = -1;
        DATE time = -1;
        BSTR unit = nullptr;
        EXPECT_EQ(E_INVALIDARG,
                  m_server->ReadTagData(comkit::CComBSTR(kAnsweringHostTag),
                                        const_cast<VARIANT*>(&untouched.Get()), &quality, &time, &unit))
            << "not before it is told to";
        EXPECT_EQ(5, untouched.Get().lVal);
    }
    // The nameless server is switched on too, so its E_INVALIDARG below comes from the unknown
    // server and not from the switch being off.
    for (FakeTagTableServer* server : {m_server.Get(), standby.Get(), nowhere.Get()}) {
        server->AnswerHostTag(true);
    }
    struct Case {
        FakeTagTableServer* server;
        HRESULT expected;
        // Compared only in the rows that expect success.
        const wchar_t* host;
    };
    for (const Case& c : {Case{m_server.Get(), S_OK, L"PC7A"}, Case{standby.Get(), S_OK, L"PC7B"},
                          Case{nowhere.Get(), E_INVALIDARG, L""}}) {
        SCOPED_TRACE(testing::Message() << "expected " << std::hex << c.expected);
        comkit::CComVariant value;
        LONG quality = -1;
        DATE time = -1;
        comkit::CComBSTR unit;
        ASSERT_EQ(c.expected, c.server->ReadTagData(comkit::CComBSTR(kAnsweringHostTag), value.put(),
                                                    &quality, &time, unit.put()));
        if (SUCCEEDED(c.expected)) {
            ASSERT_EQ(VT_BSTR, value.Get().vt);
            // Wrapping one side in std::wstring compares the characters; two plain pointers would
            // be compared by address.
            EXPECT_EQ(std::wstring(c.host), value.Get().bstrVal);
            EXPECT_EQ(kQualityGood, quality);
            EXPECT_EQ(0, time);
            EXPECT_EQ(L"", unit.View());
        }
    }
    // A tag of that name in the plant is answered as any other tag.
    TagRecord own;
    // An integer cannot be mistaken for the VT_BSTR host answer, so checking the type at the end
    // is enough. The switch is still on here, which shows that the plant's own tag takes
    // precedence.
    own.value = comkit::CComVariant(LONG{7});
    ASSERT_TRUE(m_plant->SetTag(L"Plant7", kAnsweringHostTag, own));
    comkit::CComVariant value;
    LONG quality = 0;
    DATE time = 0;
    comkit::CComBSTR unit;
    ASSERT_EQ(S_OK, m_server->ReadTagData(comkit::CComBSTR(kAnsweringHostTag), value.put(), &quality, &time,
                                          unit.put()));
    EXPECT_EQ(VT_I4, value.Get().vt);
}

// Each of the nine methods records its name and every argument as received.
TEST_F(FakeTagTableServerTest, EveryMethodRecordsEveryArgumentAsReceived) {
    comkit::CComBSTR name(L"Motor1.Speed");
    comkit::CComBSTR prefix(L"Plant7::");
    // Raw VARIANTs shared by all cases, because the expected arguments hold their addresses. They
    // need VariantInit first, since VariantClear acts on whatever type is stored.
    VARIANT a;
    VARIANT b;
    VariantInit(&a);
    VariantInit(&b);
    LONG quality = 0;
    DATE time = 0;
    BSTR unit = nullptr;

    struct Case {
        TagTableMethod method;
        // The HRESULT is ignored on purpose: some calls fail, such as the one with a null output
        // pointer, and must be recorded all the same.
        std::function<void()> call;
        std::vector<LoggedArgument> expected;
    };
    using A = LoggedArgument;
    // Arguments are listed in signature order, and numbers within one call differ (3 and 7 for
    // EnumData), so swapped arguments would be noticed.
    const Case cases[] = {
        {TagTableMethod::ReadTagData,
         [&] { m_server->ReadTagData(name, &a, &quality, &time, &unit); },
         {A::String(name), A::Address(&a), A::Address(&quality), A::Address(&time), A::Address(&unit)}},
        {TagTableMethod::GetAllTypes,
         [&] { m_server->GetAllTypes(prefix, &a); },
         {A::String(prefix), A::Address(&a)}},
        {TagTableMethod::EnumData,
         [&] { m_server->EnumData(3, prefix, &a, 7); },
         {A::Value(3), A::String(prefix), A::Address(&a), A::Value(7)}},
        {TagTableMethod::ReadTagProperty,
         [&] { m_server->ReadTagProperty(name, &a, &b); },
         {A::String(name), A::Address(&a), A::Address(&b)}},
        {TagTableMethod::GetAllAreaPrefixes,
         [&] { m_server->GetAllAreaPrefixes(nullptr, &a); },
         {A::String(nullptr), A::Address(&a)}},
        {TagTableMethod::EnumTagsForTagPointByTag,
         [&] { m_server->EnumTagsForTagPointByTag(prefix, &a, 4); },
         {A::String(prefix), A::Address(&a), A::Value(4)}},
        {TagTableMethod::ReadTagPropertiesForTagPointByTag,
         [&] { m_server->ReadTagPropertiesForTagPointByTag(name, nullptr); },
         {A::String(name), A::Address(nullptr)}},
        {TagTableMethod::GetAvailableTagStates,
         [&] { m_server->GetAvailableTagStates(prefix, 1031, &a, &b); },
         {A::String(prefix), A::Value(1031), A::Address(&a), A::Address(&b)}},
        {TagTableMethod::GetCurrentTagStates,
         [&] { m_server->GetCurrentTagStates(prefix, 1033, -2, &a, &b); },
         {A::String(prefix), A::Value(1033), A::Value(-2), A::Address(&a), A::Address(&b)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << MethodName(c.method));
        // Leaves just this case's call in the log, so it is found at index 0.
        m_server->Log().Clear();
        c.call();
        // Frees what the call returned and resets the type to VT_EMPTY, because some methods read
        // a VARIANT on entry and would otherwise see the previous case's result.
        VariantClear(&a);
        VariantClear(&b);
        // SysFreeString accepts null, so this is fine for the cases that never set the unit.
        // Resetting the pointer prevents a second free in the next round.
        SysFreeString(unit);
        unit = nullptr;
        std::vector<LoggedCall> calls = m_server->Log().Calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(MethodName(c.method), calls[0].method);
        // Must be fatal, as the loop below indexes the recorded arguments by the expected count.
        ASSERT_EQ(c.expected.size(), calls[0].arguments.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const LoggedArgument& got = calls[0].arguments[i];
            // All four fields are compared whatever the kind, so a number recorded where an
            // address belongs fails as well.
            EXPECT_EQ(c.expected[i].kind, got.kind) << "argument " << i;
            EXPECT_EQ(c.expected[i].text, got.text) << "argument " << i;
            EXPECT_EQ(c.expected[i].pointer, got.pointer) << "argument " << i;
            EXPECT_EQ(c.expected[i].number, got.number) << "argument " << i;
        }
    }
}

TEST_F(FakeTagTableServerTest, ForcedFailureIsReturnedAtOnceAndForcedSuccessAfterTheWork) {
    comkit::CComBSTR tag(L"Motor1.Speed");
    comkit::CComVariant value;
    LONG quality = 0;
    DATE time = 0;
    comkit::CComBSTR unit;

    m_server->SetResult(TagTableMethod::ReadTagData, RPC_E_DISCONNECTED);
    EXPECT_EQ(RPC_E_DISCONNECTED, m_server->ReadTagData(tag, value.put(), &quality, &time, unit.put()));
    // The outputs are still empty, which shows that the forced failure came before any of the
    // method's own work.
    EXPECT_EQ(VT_EMPTY, value.Get().vt);
    EXPECT_TRUE(unit.IsNull());

    // Replaces the failure set above. S_FALSE is a success code, so the outputs are filled and
    // only the return value changes.
    m_server->SetResult(TagTableMethod::ReadTagData, S_FALSE);
    EXPECT_EQ(S_FALSE, m_server->ReadTagData(tag, value.put(), &quality, &time, unit.put()));
    EXPECT_EQ(VT_R8, value.Get().vt);
    EXPECT_EQ(L"rpm", unit.View());

    m_server->ClearResult(TagTableMethod::ReadTagData);
    comkit::CComVariant areas;
    m_server->SetResult(TagTableMethod::GetAllAreaPrefixes, S_FALSE);
    EXPECT_EQ(S_FALSE, m_server->GetAllAreaPrefixes(nullptr, areas.put()));
    EXPECT_EQ((std::vector<std::wstring>{L"Hall1", L"Hall2"}), TextsOf(areas.Get()));
    EXPECT_EQ(S_OK, m_server->ReadTagData(tag, value.put(), &quality, &time, unit.put()))
        << "a forced result belongs to its method only";

    m_server->ClearResults();
    EXPECT_EQ(S_OK, m_server->GetAllAreaPrefixes(nullptr, areas.put()));
    // One call with the forced failure, one with S_FALSE and one with S_OK make 3. Clearing the
    // forced results leaves the log as it was.
    EXPECT_EQ(3u, m_server->Log().CountOf(L"ReadTagData")) << "forced calls are recorded too";
}

TEST_F(FakeTagTableServerTest, EnumDataPagesThroughTheTagNamesInOrder) {
    comkit::CComBSTR prefix(L"Plant7");
    struct Case {
        LONG start;
        LONG max;
        std::vector<std::wstring> names;
    };
    // Start indexes count from 0 over three names. From 2 with a limit of 5 only one name is left;
    // a start of 3 is just past the end and gives an empty array, not an error.
    const Case cases[] = {
        {0, 0, {L"Motor1.Current", L"Motor1.Speed", L"Valve3.Open"}},
        {1, 0, {L"Motor1.Speed", L"Valve3.Open"}},
        {0, 2, {L"Motor1.Current", L"Motor1.Speed"}},
        {2, 5, {L"Valve3.Open"}},
        {3, 0, {}},
    };
    for (const Case& c : cases) {
        comkit::CComVariant names;
        ASSERT_EQ(S_OK, m_server->EnumData(c.start, prefix, names.put(), c.max));
        EXPECT_EQ(c.names, TextsOf(names.Get())) << c.start << ", " << c.max;
    }
    comkit::CComVariant names;
    EXPECT_EQ(E_INVALIDARG, m_server->EnumData(-1, prefix, names.put(), 0));
}

TEST_F(FakeTagTableServerTest, PropertyTagPointAndStateAnswersHaveTheirShapes) {
    comkit::CComBSTR tag(L"Motor1.Speed");
    comkit::CComVariant propertyName(L"HighLimit");
    comkit::CComVariant value;
    ASSERT_EQ(S_OK, m_server->ReadTagProperty(tag, const_cast<VARIANT*>(&propertyName.Get()), value.put()));
    EXPECT_EQ(1500.0, value.Get().dblVal);
    comkit::CComVariant unknownName(L"Colour");
    EXPECT_EQ(E_INVALIDARG,
              m_server->ReadTagProperty(tag, const_cast<VARIANT*>(&unknownName.Get()), value.put()));

    // Properties of a tag: dimension 1 the two columns (name, value), dimension 2 the rows.
    comkit::CComVariant table;
    ASSERT_EQ(S_OK, m_server->ReadTagPropertiesForTagPointByTag(tag, table.put()));
    ASSERT_EQ(VT_ARRAY | VT_VARIANT, table.Get().vt);
    SAFEARRAY* array = table.Get().parray;
    // Fatal, because the bounds of dimension 2 and the cell indexes below make sense only for a
    // two-dimensional array.
    ASSERT_EQ(2u, SafeArrayGetDim(array));
    LONG columnsUpper = 0;
    LONG rowsUpper = 0;
    SafeArrayGetUBound(array, 1, &columnsUpper);
    SafeArrayGetUBound(array, 2, &rowsUpper);
    // Bounds are inclusive: with lower bound 0, an upper bound of 1 means two columns, and
    // likewise two rows.
    EXPECT_EQ(1, columnsUpper);
    EXPECT_EQ(1, rowsUpper);
    VARIANT* cells = nullptr;
    ASSERT_EQ(S_OK, SafeArrayAccessData(array, reinterpret_cast<void**>(&cells)));
    // A SAFEARRAY stores its first dimension contiguously, so the cell of a column and row is at
    // row * 2 + column. The value (column 1) of HighLimit (row 1) is therefore cells[3].
    EXPECT_STREQ(L"Description", cells[0].bstrVal);
    EXPECT_STREQ(L"Speed of motor 1", cells[1].bstrVal);
    EXPECT_STREQ(L"HighLimit", cells[2].bstrVal);
    EXPECT_EQ(1500.0, cells[3].dblVal);
    SafeArrayUnaccessData(array);

    // Both input and output: the tag name it holds on entry is replaced by the array of names, so
    // it is passed through Get() with its content in place.
    comkit::CComVariant members(L"Motor1.Speed");
    ASSERT_EQ(S_OK, m_server->EnumTagsForTagPointByTag(nullptr, const_cast<VARIANT*>(&members.Get()), 0));
    EXPECT_EQ((std::vector<std::wstring>{L"Motor1.Current", L"Motor1.Speed"}), TextsOf(members.Get()));

    comkit::CComVariant ids;
    comkit::CComVariant stateNames;
    ASSERT_EQ(S_OK, m_server->GetAvailableTagStates(nullptr, 1033, ids.put(), stateNames.put()));
    EXPECT_EQ((std::vector<std::wstring>{L"Normal", L"Alarm", L"Disabled"}), TextsOf(stateNames.Get()));

    comkit::CComVariant tagNames;
    // Deliberately not in name order: states must follow the order of the request, 1 for
    // Valve3.Open and then 0 for Motor1.Speed. A server that sorted the names would swap them.
    ASSERT_EQ(S_OK, comkit::MakeTextList({L"Valve3.Open", L"Motor1.Speed"}, tagNames.put()));
    comkit::CComVariant states;
    ASSERT_EQ(S_OK, m_server->GetCurrentTagStates(nullptr, 1033, 0, const_cast<VARIANT*>(&tagNames.Get()),
                                                  states.put()));
    ASSERT_EQ(VT_ARRAY | VT_VARIANT, states.Get().vt);
    VARIANT* items = nullptr;
    ASSERT_EQ(S_OK, SafeArrayAccessData(states.Get().parray, reinterpret_cast<void**>(&items)));
    EXPECT_EQ(1, items[0].lVal);
    EXPECT_EQ(0, items[1].lVal);
    SafeArrayUnaccessData(states.Get().parray);
}

TEST_F(FakeTagTableServerTest, AnswersItsThreeInterfacesWithOneIdentityAndCountsReferences) {
    EXPECT_EQ(1, m_server->RefCount());
    comkit::CComPtr<IUnknown> identity;
    comkit::CComPtr<IQvTTRTServer> basic;
    comkit::CComPtr<IQvTTForLTORTApplications> full;
    comkit::CComPtr<IDispatch> dispatch;
    ASSERT_EQ(S_OK, m_server->QueryInterface(IID_IUnknown, identity.put_void()));
    ASSERT_EQ(S_OK, m_server->QueryInterface(IID_IQvTTRTServer, basic.put_void()));
    ASSERT_EQ(S_OK, m_server->QueryInterface(IID_IQvTTForLTORTApplications, full.put_void()));
    ASSERT_EQ(S_OK, m_server->QueryInterface(IID_IDispatch, dispatch.put_void()));
    // The fixture's reference plus one for each of the four successful QueryInterface calls.
    EXPECT_EQ(5, m_server->RefCount());
    // COM identity means that every interface of an object leads to the same IUnknown, even where
    // the interface pointers themselves differ.
    EXPECT_TRUE(basic.IsEqualObject(full.Get()));
    EXPECT_TRUE(dispatch.IsEqualObject(identity.Get()));

    comkit::CComPtr<IUnknown> other;
    // A refused interface must leave the pointer null and add no reference; the final count of 1
    // would expose a leaked one.
    EXPECT_EQ(E_NOINTERFACE, m_server->QueryInterface(IID_IQvGenericProxy, other.put_void()));
    EXPECT_FALSE(other);
    identity.Release();
    basic.Release();
    full.Release();
    dispatch.Release();
    EXPECT_EQ(1, m_server->RefCount());
}

}  // namespace
}  // namespace ttmx::standins
