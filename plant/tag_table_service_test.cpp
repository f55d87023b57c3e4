// The tag-table service over a real gRPC channel on loopback, in this process.
#include "plant/tag_table_service.h"

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include "comkit/variant.h"
#include "plant/variant_codec.h"
#include "tests/support/loopback_grpc_server.h"

namespace ttmx::plant {
namespace {

// gtest builds a fresh fixture for each test, so the service, its call counter, the server and the
// stub start anew and no test depends on another's calls.
class TagTableServiceTest : public ::testing::Test {
  protected:
    // The server check comes before the stub, because an ASSERT that fails here skips the test
    // body, which would otherwise use a null m_stub.
    void SetUp() override {
        ASSERT_TRUE(m_server.Started());
        m_stub = TagTable::NewStub(m_server.Channel());
    }

    // A ClientContext serves one call only, so each call takes a new one. The temporary lives
    // until the end of the full expression, which covers the blocking call. The deadline turns a
    // hang into a status that is not ok.
    std::unique_ptr<grpc::ClientContext> Context() {
        auto context = std::make_unique<grpc::ClientContext>();
        context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
        return context;
    }

    // Declared before m_server, which is built from it, and therefore destroyed after it. The
    // stub, declared last, goes first.
    TagTableService m_service{standins::SimulatedPlant::MakeDefault(), L"PC7B"};
    test::LoopbackGrpcServer m_server{m_service};
    std::unique_ptr<TagTable::Stub> m_stub;
};

TEST_F(TagTableServiceTest, ReadTagDataAnswersWithTheValueAndNamesTheHost) {
    ReadTagDataRequest request;
    // Written in lower case although Describe reports the server as "Plant7", so this also checks
    // that the lookup ignores case.
    request.set_server("plant7");
    request.set_tag_name("Motor1.Speed");
    ReadTagDataReply reply;
    ASSERT_TRUE(m_stub->ReadTagData(Context().get(), request, &reply).ok());
    EXPECT_EQ(reply.result().hresult(), S_OK);
    EXPECT_EQ(reply.result().host(), "PC7B");
    EXPECT_EQ(reply.value().vt(), VT_R8);
    EXPECT_EQ(reply.value().real(), 1450.0);
    EXPECT_EQ(reply.unit(), "rpm");
    EXPECT_EQ(reply.quality(), standins::kQualityGood);
    EXPECT_EQ(m_service.CallsAnswered(), 1);

    // The request keeps its server and changes only the tag; this tag is answered with the host's
    // own name as text.
    request.set_tag_name(kAnsweringHostTag);
    ASSERT_TRUE(m_stub->ReadTagData(Context().get(), request, &reply).ok());
    EXPECT_EQ(reply.result().hresult(), S_OK);
    EXPECT_EQ(reply.value().vt(), VT_BSTR);
    EXPECT_EQ(reply.value().text(), "PC7B");
}

TEST_F(TagTableServiceTest, FailuresTravelAsTheCallsResult) {
    ReadTagDataRequest request;
    ReadTagDataReply reply;
    request.set_server("Plant9");  // runs on PC9, not here
    request.set_tag_name("Tank1.Level");
    // Two layers are checked apart: the gRPC status stays ok because the call was delivered, while
    // the failure itself is in the reply's hresult.
    ASSERT_TRUE(m_stub->ReadTagData(Context().get(), request, &reply).ok());
    EXPECT_EQ(reply.result().hresult(), kServerNotOnHost);
    EXPECT_EQ(reply.result().host(), "PC7B");
    // A call refused because its server is not on this host does not count as answered.
    EXPECT_EQ(m_service.CallsAnswered(), 0);

    request.set_server("Plant7");
    request.set_tag_name("NoSuch.Tag");
    ASSERT_TRUE(m_stub->ReadTagData(Context().get(), request, &reply).ok());
    EXPECT_EQ(reply.result().hresult(), E_INVALIDARG);

    ReadTagPropertyRequest property;
    property.set_server("Plant7");
    property.set_tag_name("Motor1.Speed");
    property.mutable_property_name()->set_vt(VT_UNKNOWN);  // no encoding for an interface
    VariantReply propertyReply;
    // The server and tag are ones the first test reads successfully, so the refusal comes from the
    // property name's type.
    ASSERT_TRUE(m_stub->ReadTagProperty(Context().get(), property, &propertyReply).ok());
    EXPECT_EQ(propertyReply.result().hresult(), kUnrepresentableValue);
}

TEST_F(TagTableServiceTest, ArraysAndInOutArgumentsCrossTheWire) {
    EnumDataRequest enumRequest;
    enumRequest.set_server("Plant7");
    VariantReply names;
    ASSERT_TRUE(m_stub->EnumData(Context().get(), enumRequest, &names).ok());
    ASSERT_EQ(names.result().hresult(), S_OK);
    ASSERT_EQ(names.value().array().elements_size(), 3);
    EXPECT_EQ(names.value().array().elements(0).text(), "Motor1.Current");

    ReadTagPropertiesForTagPointByTagRequest tableRequest;
    tableRequest.set_server("Plant7");
    tableRequest.set_tag_name("Motor1.Speed");
    VariantReply table;
    ASSERT_TRUE(m_stub->ReadTagPropertiesForTagPointByTag(Context().get(), tableRequest, &table).ok());
    ASSERT_EQ(table.result().hresult(), S_OK);
    ASSERT_EQ(table.value().array().bounds_size(), 2);
    // The wire lists dimensions first to last, so bounds(0) is the two columns and not the number
    // of properties.
    EXPECT_EQ(table.value().array().bounds(0).count(), 2u);  // name, value

    GetCurrentTagStatesRequest statesRequest;
    statesRequest.set_server("Plant7");
    comkit::CComVariant tagNames;
    ASSERT_EQ(comkit::MakeTextList({L"Valve3.Open", L"Motor1.Speed"}, tagNames.put()), S_OK);
    // The argument goes through the production encoder, so an array crosses the wire in both
    // directions here.
    ASSERT_EQ(EncodeVariant(tagNames.Get(), statesRequest.mutable_tag_names()), S_OK);
    GetCurrentTagStatesReply states;
    ASSERT_TRUE(m_stub->GetCurrentTagStates(Context().get(), statesRequest, &states).ok());
    ASSERT_EQ(states.result().hresult(), S_OK);
    ASSERT_EQ(states.states().array().elements_size(), 2);
    // States come back in the order of the request: elements(0) belongs to Valve3.Open,
    // elements(1) to Motor1.Speed.
    EXPECT_EQ(states.states().array().elements(0).integer(), 1);
    EXPECT_EQ(states.states().array().elements(1).integer(), 0);

    EnumTagsForTagPointByTagRequest pointRequest;
    pointRequest.set_server("Plant7");
    // Built by hand as a single string rather than an array: one tag name is a valid argument too.
    pointRequest.mutable_tags()->set_vt(VT_BSTR);
    pointRequest.mutable_tags()->set_text("Motor1.Speed");
    VariantReply point;
    ASSERT_TRUE(m_stub->EnumTagsForTagPointByTag(Context().get(), pointRequest, &point).ok());
    ASSERT_EQ(point.result().hresult(), S_OK);
    EXPECT_EQ(point.value().array().elements_size(), 2);  // Motor1.Current, Motor1.Speed

    DescribeReply description;
    ASSERT_TRUE(m_stub->Describe(Context().get(), DescribeRequest(), &description).ok());
    EXPECT_EQ(description.host(), "PC7B");
    ASSERT_EQ(description.servers_size(), 1);
    EXPECT_EQ(description.servers(0), "Plant7");
}

}  // namespace
}  // namespace ttmx::plant
