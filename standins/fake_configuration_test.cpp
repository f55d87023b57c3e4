// The configuration stand-ins as the system's start-up reaches them: project manager, storage,
// association object, multi-client information, distributed configuration, Oltrix50 functions.
#include <gtest/gtest.h>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/connection_point.h"
#include "comkit/variant.h"
#include "comkit/variant.h"
#include "standins/oltrix50_standin.h"
#include "standins/standin_services.h"
#include "tests/support/recording_sinks.h"

namespace ttmx::standins {
namespace {

using test::RecordingPackageSink;

// Each test gets its own StandinServices and walks the chain a client would: project manager,
// storage, association object. The helpers use EXPECT because ASSERT cannot be used in a function
// that returns a value, so a failed step is reported and the helper still returns.
class FakeConfigurationTest : public testing::Test {
  protected:
    // Stops a test before its body if the services did not start; the class creations below depend
    // on them.
    void SetUp() override { ASSERT_EQ(S_OK, m_services.Status()); }

    comkit::CComPtr<IIQvPMTalk> ProjectManager() {
        comkit::CComPtr<IIQvPMTalk> manager;
        EXPECT_EQ(S_OK, manager.CoCreateInstance(CLSID_ProjectManager, nullptr, CLSCTX_ALL));
        return manager;
    }
    comkit::CComPtr<IQvProjectStorage> Storage() {
        comkit::CComPtr<IDispatch> dispatch;
        // The manager hands out the storage as a plain IDispatch, so a second step has to ask for
        // the storage interface.
        EXPECT_EQ(S_OK, ProjectManager()->GetStorageDispatch(comkit::CComBSTR(L""), dispatch.put()));
        comkit::CComPtr<IQvProjectStorage> storage;
        EXPECT_EQ(S_OK, dispatch.QueryInterface(storage.put()));
        return storage;
    }
    comkit::CComPtr<IUnknown> Association() {
        comkit::CComPtr<IUnknown> association;
        // Returned as IUnknown; a test queries for the interface it needs.
        EXPECT_EQ(S_OK, Storage()->GetAssociationObject(comkit::CComBSTR(kProjectAssociationProgId),
                                                        association.put()));
        return association;
    }
    // The server data table as the system receives it.
    HRESULT ServerTable(comkit::CComVariant* table, LONG mode = kServerListModeServer) {
        // Creates a new information object on each call, yet settings made through
        // m_services.MCInfo() still show in its answers.
        comkit::CComPtr<IQvMCInfo> info;
        EXPECT_EQ(S_OK, info.CoCreateInstance(CLSID_MCInfo, nullptr, CLSCTX_ALL));
        return info->GetAllServerEx(comkit::CComBSTR(kDefaultProjectFilePath), 0, mode, table->put());
    }

    StandinServices m_services;
};

TEST_F(FakeConfigurationTest, ProjectManagerAnswersTheSetReplyAndRecordsTheRequest) {
    comkit::CComPtr<IIQvPMTalk> manager = ProjectManager();
    comkit::CComBSTR reply;
    ASSERT_EQ(S_OK,
              manager->GetStateOfProjectManager(comkit::CComBSTR(kProjectManagerStateRequest), reply.put()));
    EXPECT_EQ(kServerProjectState, reply.View());
    // The helper has made no call on the manager before this one, so the request is entry 0 of the
    // log.
    EXPECT_EQ(kProjectManagerStateRequest, m_services.ProjectManager().Log().Calls()[0].Text(0));

    m_services.ProjectManager().SetStateReply(L"<Type>Multi Client</Type>");
    // A null request is accepted too: the reply comes from the setting, not from the request.
    ASSERT_EQ(S_OK, manager->GetStateOfProjectManager(nullptr, reply.put()));
    EXPECT_EQ(L"<Type>Multi Client</Type>", reply.View());
}

TEST_F(FakeConfigurationTest, StorageGivesPathAndTheAssociationObjectOnlyForItsProgId) {
    comkit::CComPtr<IQvProjectStorage> storage = Storage();
    comkit::CComBSTR path;
    ASSERT_EQ(S_OK, storage->GetProjectFilePath(path.put()));
    EXPECT_EQ(kDefaultProjectFilePath, path.View());

    comkit::CComPtr<IUnknown> association;
    // Any other ProgID is refused as an unknown class string and leaves the output pointer null.
    EXPECT_EQ(CO_E_CLASSSTRING,
              storage->GetAssociationObject(comkit::CComBSTR(L"Oltrix.Other.1"), association.put()));
    EXPECT_FALSE(association);
    association = Association();
    comkit::CComPtr<IQvProjectAso> aso;
    ASSERT_EQ(S_OK, association.QueryInterface(aso.put()));
    // Compares COM identity, which shows that the object reached through the storage is the same
    // one the test controls through m_services.
    EXPECT_TRUE(aso.IsEqualObject(static_cast<IQvProjectAso*>(&m_services.ProjectAssociation())));

    comkit::CComVariant packages;
    ASSERT_EQ(S_OK, aso->GetLoadedPackages(packages.put()));
    ASSERT_EQ(VT_ARRAY | VT_VARIANT, packages.Get().vt);
    LONG upper = -1;
    SafeArrayGetUBound(packages.Get().parray, 1, &upper);
    // Three servers, Plant7 to Plant9, take the indexes 0 to 2.
    EXPECT_EQ(2, upper) << "one package per server of the plant";
}

TEST_F(FakeConfigurationTest, PackageChangesReachEveryAdvisedSinkUntilUnadvised) {
    comkit::CComPtr<IUnknown> association = Association();
    ObjectPtr<RecordingPackageSink> first = RecordingPackageSink::Make();
    ObjectPtr<RecordingPackageSink> second = RecordingPackageSink::Make();
    DWORD firstCookie = 0;
    DWORD secondCookie = 0;
    ASSERT_EQ(S_OK, comkit::AtlAdvise(association.Get(), static_cast<IQvProjectAsoNotifySink*>(first.Get()),
                                      IID_IQvProjectAsoNotifySink, &firstCookie));
    ASSERT_EQ(S_OK, comkit::AtlAdvise(association.Get(), static_cast<IQvProjectAsoNotifySink*>(second.Get()),
                                      IID_IQvProjectAsoNotifySink, &secondCookie));
    EXPECT_EQ(2u, m_services.ProjectAssociation().AdvisedSinkCount());
    // One reference belongs to the local pointer and one to the connection made by the advise.
    EXPECT_EQ(2, first->RefCount());

    // A raw code outside the named ones: the association passes any value on as it is.
    EXPECT_EQ(2u, m_services.ProjectAssociation().FirePackageChange(kProjectChangePackages, 7));
    ASSERT_EQ(1u, first->Calls().size());
    EXPECT_EQ(kProjectChangePackages, first->Calls()[0].kind);
    EXPECT_EQ(7, first->Calls()[0].changeCode);
    EXPECT_EQ(0, first->Calls()[0].reserved);
    EXPECT_TRUE(first->Calls()[0].reservedTextIsNull);

    // A sink may leave from inside the notification: the association holds no lock then.
    HRESULT unadvised = E_FAIL;
    // The result starts as E_FAIL, so the S_OK expected below also proves that the callback ran.
    first->OnNotify([&] {
        unadvised = comkit::AtlUnadvise(association.Get(), IID_IQvProjectAsoNotifySink, firstCookie);
    });
    // Still reaches two sinks: the first one is notified in this round and leaves during its own
    // notification, which must not cost the second its call.
    EXPECT_EQ(2u, m_services.ProjectAssociation().FirePackageChange(2, 0));  // raw kind and code
    EXPECT_EQ(S_OK, unadvised);
    // Drops the callback, which refers to local variables and to a cookie that is no longer valid.
    first->OnNotify(nullptr);
    EXPECT_EQ(
        1u, m_services.ProjectAssociation().FirePackageChange(kProjectChangePackages, kPackageChangeIgnored));
    // The first sink saw rounds one and two; the second saw all three.
    EXPECT_EQ(2u, first->Calls().size());
    EXPECT_EQ(3u, second->Calls().size());
    // The connection's reference is gone again, so the unadvise released the sink.
    EXPECT_EQ(1, first->RefCount());

    m_services.ProjectAssociation().SetResult(ProjectAssociationMethod::Advise, CONNECT_E_ADVISELIMIT);
    // Starts at a non-zero value so that the 0 expected below shows the failed advise reset it.
    DWORD cookie = 5;
    EXPECT_EQ(CONNECT_E_ADVISELIMIT,
              comkit::AtlAdvise(association.Get(), static_cast<IQvProjectAsoNotifySink*>(first.Get()),
                                IID_IQvProjectAsoNotifySink, &cookie));
    EXPECT_EQ(0u, cookie);
    // The second sink is still connected, and the result forced on Advise does not affect leaving.
    EXPECT_EQ(S_OK, comkit::AtlUnadvise(association.Get(), IID_IQvProjectAsoNotifySink, secondCookie));
    EXPECT_EQ(1, second->RefCount());
}

// The server data table built from the plant: dimension 1 the four columns, dimension 2 the rows,
// column index fastest in the storage.
TEST_F(FakeConfigurationTest, ServerTableFromThePlantHasFourColumnsAndOneRowPerServer) {
    comkit::CComVariant table;
    ASSERT_EQ(S_OK, ServerTable(&table, kServerListModeClient));
    ASSERT_EQ(VT_ARRAY | VT_VARIANT, table.Get().vt);
    SAFEARRAY* array = table.Get().parray;
    ASSERT_EQ(2u, SafeArrayGetDim(array));
    LONG lower1 = -1;
    LONG upper1 = -1;
    LONG lower2 = -1;
    LONG upper2 = -1;
    SafeArrayGetLBound(array, 1, &lower1);
    SafeArrayGetUBound(array, 1, &upper1);
    SafeArrayGetLBound(array, 2, &lower2);
    SafeArrayGetUBound(array, 2, &upper2);
    // Bounds 0 to 3 in dimension 1 are the four columns, and 0 to 2 in dimension 2 are the three
    // servers. Swapped dimensions would give 2 and 3 instead.
    EXPECT_EQ(0, lower1);
    EXPECT_EQ(3, upper1);
    EXPECT_EQ(0, lower2);
    EXPECT_EQ(2, upper2);

    // Columns are first computer, server name, an empty text and second computer. Plant9 has no
    // second computer, and its last cell is an empty string, not an empty VARIANT, as the VT_BSTR
    // check below requires.
    const wchar_t* expected[3][4] = {{L"PC7A", L"Plant7", L"", L"PC7B"},
                                     {L"PC8A", L"Plant8", L"", L"PC8B"},
                                     {L"PC9", L"Plant9", L"", L""}};
    VARIANT* cells = nullptr;
    ASSERT_EQ(S_OK, SafeArrayAccessData(array, reinterpret_cast<void**>(&cells)));
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            // The row is multiplied by the number of columns: row 1, column 3 is element 7, which
            // holds PC8B.
            const VARIANT& cell = cells[row * 4 + column];
            EXPECT_EQ(VT_BSTR, cell.vt) << row << "," << column;
            EXPECT_STREQ(expected[row][column], cell.bstrVal) << row << "," << column;
        }
    }
    SafeArrayUnaccessData(array);

    // The element that the platform's own indexing reaches as (column 3, row 1) is the same cell.
    LONG indices[2] = {3, 1};
    // SafeArrayGetElement takes the leftmost dimension first, so {3, 1} means column 3, row 1.
    // Element 7 above and this one must agree, or the table would be transposed for callers who
    // use the platform's indexing.
    comkit::CComVariant element;
    ASSERT_EQ(S_OK, SafeArrayGetElement(array, indices, element.put()));
    EXPECT_STREQ(L"PC8B", element.Get().bstrVal);

    std::vector<LoggedCall> calls = m_services.MCInfo().Log().CallsOf(L"GetAllServerEx");
    // The log also proves that the mode given by the caller arrives unchanged as the third
    // argument.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(kDefaultProjectFilePath, calls[0].Text(0));
    EXPECT_EQ(0, calls[0].Number(1));
    EXPECT_EQ(kServerListModeClient, calls[0].Number(2));
}

TEST_F(FakeConfigurationTest, ServerTableTakesAnyShapeTheTestSets) {
    FakeMCInfo& info = m_services.MCInfo();
    // A number where a computer name belongs and an empty third cell: the table keeps the cell
    // types as they are and does not convert them to text.
    std::vector<std::vector<comkit::CComVariant>> rows = {
        {comkit::CComVariant(LONG{7}), comkit::CComVariant(L"Plant7"), comkit::CComVariant(),
         comkit::CComVariant(L"PC7B")}};
    info.SetRows(rows);
    comkit::CComVariant table;
    ASSERT_EQ(S_OK, ServerTable(&table));
    VARIANT* cells = nullptr;
    ASSERT_EQ(S_OK, SafeArrayAccessData(table.Get().parray, reinterpret_cast<void**>(&cells)));
    EXPECT_EQ(VT_I4, cells[0].vt) << "a non-string PC1 cell";
    EXPECT_EQ(VT_EMPTY, cells[2].vt);
    // Balances the access above; until then the array stays locked and cannot be freed when the
    // table is replaced.
    SafeArrayUnaccessData(table.Get().parray);

    // Setting no rows is different from setting nothing: the answer is a table without rows.
    info.SetRows({});
    ASSERT_EQ(S_OK, ServerTable(&table));
    LONG noRows = 0;
    ASSERT_EQ(VT_ARRAY | VT_VARIANT, table.Get().vt);
    SafeArrayGetUBound(table.Get().parray, 2, &noRows);
    // With lower bound 0 and no elements, the upper bound is 0 + 0 - 1 = -1. A reader that loops
    // from lower to upper bound then runs zero times.
    EXPECT_EQ(-1, noRows) << "an empty list, not the plant's servers";

    // The first row has two cells for three columns. The shape follows the column count, so the
    // upper bounds are 2 for the columns and 1 for the two rows.
    info.SetTextRows({{L"PC1", L"Three"}, {L"PC2", L"Columns", L"x"}}, 3);
    ASSERT_EQ(S_OK, ServerTable(&table));
    LONG upper1 = -1;
    LONG upper2 = -1;
    SafeArrayGetUBound(table.Get().parray, 1, &upper1);
    SafeArrayGetUBound(table.Get().parray, 2, &upper2);
    EXPECT_EQ(2, upper1);
    EXPECT_EQ(1, upper2);

    // A raw table skips the row logic, so a test can return an array with the wrong number of
    // dimensions, or below no array at all.
    comkit::CComVariant list;
    ASSERT_EQ(S_OK, comkit::MakeTextList({L"PC1", L"Plant1"}, list.put()));
    info.SetRawTable(list.Get());
    ASSERT_EQ(S_OK, ServerTable(&table));
    ASSERT_EQ(VT_ARRAY | VT_VARIANT, table.Get().vt);
    EXPECT_EQ(1u, SafeArrayGetDim(table.Get().parray));
    // Two VARIANTs that shared one array would both free it, so the answer must have its own.
    EXPECT_NE(list.Get().parray, table.Get().parray) << "each answer is a copy";

    info.SetRawTable(comkit::CComVariant(LONG{3}).Get());
    ASSERT_EQ(S_OK, ServerTable(&table));
    EXPECT_EQ(VT_I4, table.Get().vt);

    // Goes back to the plant's servers, so the forced results below are tested against a normal
    // table instead of the raw number.
    info.UsePlantServers();
    info.SetResult(MCInfoMethod::GetAllServerEx, E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, ServerTable(&table));
    // The variable held a number from the call before; after a forced failure it has to be empty,
    // with no old value left behind.
    EXPECT_EQ(VT_EMPTY, table.Get().vt);
    // S_FALSE is a success code, so the caller gets it together with a filled table.
    info.SetResult(MCInfoMethod::GetAllServerEx, S_FALSE);
    EXPECT_EQ(S_FALSE, ServerTable(&table));
    EXPECT_EQ(VT_ARRAY | VT_VARIANT, table.Get().vt) << "a forced success still answers";
}

TEST_F(FakeConfigurationTest, DistributedConfigurationIsReachedThroughTheOltrix50Binding) {
    FakeDistConf& distConf = m_services.DistConf();
    // Without a fourth argument the preference holds for computers that have no entry of their
    // own; the next line adds one for client1 alone, written in lower case.
    distConf.SetPreferred(L"PC7A", L"PC7B", L"PC7B");
    distConf.SetPreferred(L"pc7a", L"pc7b", L"PC7A", L"client1");
    distConf.SetDefaultServer(L"Project.Plant7");

    comkit::CComBSTR path(kDefaultProjectFilePath);
    comkit::CComPtr<IUnknown> bound;
    // Binds for IUnknown, so both interfaces are then obtained from the same object.
    ASSERT_EQ(S_OK, QvBindToDistConfObject(path, IID_IUnknown, bound.put_void()));
    comkit::CComPtr<IDistConfPreferredServer2> preferred;
    comkit::CComPtr<IDistConfAdmin> admin;
    ASSERT_EQ(S_OK, bound.QueryInterface(preferred.put()));
    ASSERT_EQ(S_OK, bound.QueryInterface(admin.put()));

    struct Case {
        const wchar_t* computer;
        const wchar_t* pc1;
        const wchar_t* pc2;
        HRESULT hr;
        const wchar_t* host;
    };
    // CLIENT1 gets PC7A because its own entry wins over the general one and names match in any
    // letter case. CLIENT2 falls back to the general PC7B. The PC8A pair has no entry, so the call
    // fails and gives no host.
    const Case cases[] = {
        {L"CLIENT1", L"PC7A", L"PC7B", S_OK, L"PC7A"},
        {L"CLIENT2", L"PC7A", L"PC7B", S_OK, L"PC7B"},
        {L"CLIENT1", L"PC8A", L"PC8B", E_FAIL, nullptr},
    };
    for (const Case& c : cases) {
        comkit::CComBSTR host;
        EXPECT_EQ(c.hr, preferred->GetPreferredServer2(comkit::CComBSTR(c.computer), comkit::CComBSTR(c.pc1),
                                                       comkit::CComBSTR(c.pc2), host.put()));
        if (c.host) {
            EXPECT_EQ(c.host, host.View());
        } else {
            // A failed lookup leaves the string null, so it cannot be mistaken for a host with an
            // empty name.
            EXPECT_TRUE(host.IsNull());
        }
    }

    comkit::CComBSTR server;
    comkit::CComBSTR reserved1;
    comkit::CComBSTR reserved2;
    ASSERT_EQ(S_OK, admin->GetDefaultServer(comkit::CComBSTR(L"Key"), server.put(), reserved1.put(),
                                            reserved2.put()));
    EXPECT_EQ(L"Project.Plant7", server.View());
    // The reserved output is set to a string even though it carries nothing this test reads, so a
    // caller must free it like the server name.
    EXPECT_FALSE(reserved1.IsNull());
    EXPECT_EQ(L"Key", distConf.Log().CallsOf(L"GetDefaultServer")[0].Text(0));

    // Either interface can be refused, and the binding itself can fail.
    distConf.SetResult(DistConfMethod::QueryAdminInterface, E_NOINTERFACE);
    // The refusal is checked when the interface is queried, so it works on an object that was
    // bound before it was set. The other interface stays available, as the next line shows.
    EXPECT_EQ(E_NOINTERFACE, bound.QueryInterface(admin.put()));
    EXPECT_EQ(S_OK, bound.QueryInterface(preferred.put()));
    Oltrix50Settings::Instance().SetResult(Oltrix50Function::QvBindToDistConfObject,
                                           CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE, QvBindToDistConfObject(path, IID_IUnknown, bound.put_void()));
    // A failed bind also clears the pointer that held the earlier object.
    EXPECT_FALSE(bound);
}

TEST_F(FakeConfigurationTest, Oltrix50FunctionsAnswerFromTheirSettings) {
    Oltrix50Settings& settings = Oltrix50Settings::Instance();
    comkit::CComBSTR path(kDefaultProjectFilePath);
    comkit::CComBSTR prefix;
    ASSERT_EQ(S_OK, GetOwnServerPrefix(path, prefix.put()));
    EXPECT_EQ(L"Plant9", prefix.View()) << "the local server's name, set by the services";
    // The prefix is returned exactly as set, including the trailing colons, so callers have to
    // cope with both forms.
    settings.SetOwnPrefix(L"Plant7::");
    ASSERT_EQ(S_OK, GetOwnServerPrefix(path, prefix.put()));
    EXPECT_EQ(L"Plant7::", prefix.View());
    settings.SetResult(Oltrix50Function::GetOwnServerPrefix, E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, GetOwnServerPrefix(path, prefix.put()));

    comkit::CComPtr<IQvProjectStorage> storage = Storage();
    // Returns the path as a raw BSTR that belongs to the caller, which is why it is freed by hand
    // below. With no HRESULT, a null result is the only sign of failure.
    BSTR projectPath = QvGetPathMCP(storage.Get());
    ASSERT_NE(nullptr, projectPath);
    EXPECT_STREQ(kDefaultProjectFilePath, projectPath);
    SysFreeString(projectPath);
    EXPECT_EQ(nullptr, QvGetPathMCP(nullptr));
    // Makes the storage fail, not the function itself: the path is read through the storage, and
    // its error turns into a null result.
    m_services.ProjectStorage().SetResult(ProjectStorageMethod::GetProjectFilePath, E_FAIL);
    EXPECT_EQ(nullptr, QvGetPathMCP(storage.Get())) << "the storage's failure";
    // Without this, the next null could still come from the storage and would prove nothing about
    // the function's own forced result.
    m_services.ProjectStorage().ClearResult(ProjectStorageMethod::GetProjectFilePath);
    settings.SetResult(Oltrix50Function::QvGetPathMCP, E_FAIL);
    EXPECT_EQ(nullptr, QvGetPathMCP(storage.Get())) << "a forced failure";

    std::vector<LoggedCall> calls = settings.Log().CallsOf(L"GetOwnServerPrefix");
    // Two successful calls and the one that was forced to fail: failing calls are logged as well.
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(kDefaultProjectFilePath, calls[0].Text(0));
    // The success, the null storage, the failing storage and the forced failure make four.
    EXPECT_EQ(4u, settings.Log().CountOf(L"QvGetPathMCP"));
}

TEST_F(FakeConfigurationTest, EveryProjectCallCanBeMadeToFail) {
    FakeProjectManager& manager = m_services.ProjectManager();
    FakeProjectStorage& storage = m_services.ProjectStorage();
    FakeProjectAssociation& association = m_services.ProjectAssociation();

    comkit::CComPtr<IIQvPMTalk> talk = ProjectManager();
    comkit::CComPtr<IDispatch> dispatch;
    comkit::CComBSTR reply;
    // Both results are forced at once to show that each method answers with its own code.
    manager.SetResult(ProjectManagerMethod::GetStorageDispatch, RPC_E_DISCONNECTED);
    manager.SetResult(ProjectManagerMethod::GetStateOfProjectManager, E_ACCESSDENIED);
    EXPECT_EQ(RPC_E_DISCONNECTED, talk->GetStorageDispatch(nullptr, dispatch.put()));
    EXPECT_EQ(E_ACCESSDENIED, talk->GetStateOfProjectManager(nullptr, reply.put()));
    EXPECT_TRUE(reply.IsNull());
    // Clears one method only; the state query stays forced, which does not disturb the steps
    // below.
    manager.ClearResult(ProjectManagerMethod::GetStorageDispatch);

    ASSERT_EQ(S_OK, talk->GetStorageDispatch(nullptr, dispatch.put()));
    // Refuses the step from the dispatch pointer to the storage interface, so the failure comes
    // from QueryInterface while the dispatch pointer itself was handed out normally.
    storage.SetResult(ProjectStorageMethod::QueryStorageInterface, E_NOINTERFACE);
    comkit::CComPtr<IQvProjectStorage> projectStorage;
    EXPECT_EQ(E_NOINTERFACE, dispatch.QueryInterface(projectStorage.put()));
    // Each stage is failed, cleared and repeated successfully, because the next stage needs the
    // object that this one returns.
    storage.ClearResult(ProjectStorageMethod::QueryStorageInterface);
    ASSERT_EQ(S_OK, dispatch.QueryInterface(projectStorage.put()));
    storage.SetResult(ProjectStorageMethod::GetAssociationObject, E_OUTOFMEMORY);
    comkit::CComPtr<IUnknown> aso;
    EXPECT_EQ(E_OUTOFMEMORY,
              projectStorage->GetAssociationObject(comkit::CComBSTR(kProjectAssociationProgId), aso.put()));
    storage.ClearResult(ProjectStorageMethod::GetAssociationObject);
    ASSERT_EQ(S_OK,
              projectStorage->GetAssociationObject(comkit::CComBSTR(kProjectAssociationProgId), aso.put()));

    // Set after the association object was obtained, so the object exists and just this interface
    // is refused.
    association.SetResult(ProjectAssociationMethod::QueryAssociationInterface, E_NOINTERFACE);
    comkit::CComPtr<IQvProjectAso> projectAso;
    EXPECT_EQ(E_NOINTERFACE, aso.QueryInterface(projectAso.put()));
    comkit::CComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(S_OK, aso.QueryInterface(container.put())) << "only the refused interface is missing";
}

}  // namespace
}  // namespace ttmx::standins
