// Strings on the plant's wire: a tag server's value whose text is not well-formed Unicode reaches
// the component's client exactly as the server holds it, and a name the wire cannot carry is
// refused as data by the client before any call, never reported as a lost host.
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include "comkit/bstr.h"
#include "comkit/variant.h"
#include "plant/grpc_result.h"
#include "plant/remote_tag_table_server.h"
#include "plant/tag_table_service.h"
#include "plant/variant_codec.h"

namespace ttmx::plant {
namespace {

class WireTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        grpc::ServerBuilder builder;
        int port = 0;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(&m_service);
        m_server = builder.BuildAndStart();
        ASSERT_TRUE(m_server);
        auto addresses = AddressMap::Make(*m_data, "127.0", port);
        ASSERT_TRUE(addresses);
        m_plant = std::make_shared<RemotePlant>(*addresses);
        auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
        ASSERT_EQ(RemoteTagTableServer::Create(m_plant, channel, L"Plant7", &m_client), S_OK);
    }
    void TearDown() override {
        m_client = nullptr;
        if (m_server) {
            m_server->Shutdown();
        }
    }

    std::shared_ptr<standins::SimulatedPlant> m_data = standins::SimulatedPlant::MakeDefault();
    TagTableService m_service{m_data, L"PC7A"};
    std::unique_ptr<grpc::Server> m_server;
    std::shared_ptr<RemotePlant> m_plant;
    standins::ObjectPtr<RemoteTagTableServer> m_client;
};

TEST_F(WireTextTest, ValuesOfAnyCodeUnitsArriveExactly) {
    const bool utf16 = sizeof(wchar_t) == 2;
    const std::wstring texts[] = {
        std::wstring(1, wchar_t(0xD800)) + L"lone",
        L"nul" + std::wstring(1, L'\0') + L"inside",
        std::wstring(1, utf16 ? wchar_t(0xDFFF) : static_cast<wchar_t>(0x2FCFEB21)),
    };
    for (const std::wstring& text : texts) {
        ASSERT_TRUE(m_data->SetTagValue(L"Plant7", L"Motor1.Speed", comkit::CComVariant(std::wstring_view(text)).Get()));
        comkit::CComVariant value;
        LONG quality = 0;
        DATE timeStamp = 0;
        comkit::CComBSTR unit;
        ASSERT_EQ(m_client->ReadTagData(comkit::CComBSTR(L"Motor1.Speed"), value.put(), &quality, &timeStamp,
                                        unit.put()),
                  S_OK)
            << m_plant->LastError();
        ASSERT_EQ(value.Type(), VT_BSTR);
        EXPECT_EQ(std::wstring(value.Get().bstrVal, SysStringLen(value.Get().bstrVal)), text);
    }
    EXPECT_EQ(m_plant->Calls()[L"Plant7"].failed, 0);
}

TEST_F(WireTextTest, ANameTheWireCannotCarryIsRefusedAsData) {
    comkit::CComBSTR loneSurrogate(std::wstring(1, wchar_t(0xDC00)));
    comkit::CComVariant value;
    LONG quality = 0;
    DATE timeStamp = 0;
    comkit::CComBSTR unit;
    const HRESULT hr = m_client->ReadTagData(loneSurrogate, value.put(), &quality, &timeStamp, unit.put());
    EXPECT_EQ(hr, kUnrepresentableValue);
    EXPECT_NE(hr, kCallNotDelivered);
    EXPECT_EQ(m_service.CallsAnswered(), 0) << "refused before the call";
    // The connection is fine: the next call is answered.
    EXPECT_EQ(m_client->ReadTagData(comkit::CComBSTR(L"Motor1.Speed"), value.put(), &quality, &timeStamp,
                                    unit.put()),
              S_OK);
}

}  // namespace
}  // namespace ttmx::plant
