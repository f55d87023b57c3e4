// Strings on the plant's wire: a tag server's value whose text is not well-formed Unicode reaches
// the component's client exactly as the server holds it, and a name the wire cannot carry is
// refused as data by the client before any call, never reported as a lost host.
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <optional>

#include "comkit/bstr.h"
#include "comkit/variant.h"
#include "plant/grpc_result.h"
#include "plant/remote_tag_table_server.h"
#include "plant/tag_table_service.h"
#include "plant/variant_codec.h"
#include "tests/support/loopback_grpc_server.h"

namespace ttmx::plant {
namespace {

class WireTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_server.emplace(m_service);
        ASSERT_TRUE(m_server->Started());
        auto addresses = AddressMap::Make(*m_data, "127.0", m_server->Port());
        ASSERT_TRUE(addresses);
        m_plant = std::make_shared<RemotePlant>(*addresses);
        ASSERT_EQ(RemoteTagTableServer::Create(m_plant, m_server->Channel(), L"Plant7", &m_client), S_OK);
    }
    void TearDown() override {
        m_client = nullptr;
        m_server.reset();
    }

    std::shared_ptr<standins::SimulatedPlant> m_data = standins::SimulatedPlant::MakeDefault();
    TagTableService m_service{m_data, L"PC7A"};
    std::optional<test::LoopbackGrpcServer> m_server;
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

// A unit that is not well-formed Unicode travels in a text field: the server answers the read as
// a data error, and the connection stays as it was.
TEST_F(WireTextTest, AUnitTheWireCannotCarryIsAnsweredAsData) {
    std::optional<standins::TagRecord> record = m_data->Tag(L"Plant7", L"Motor1.Speed");
    ASSERT_TRUE(record);
    record->unit = std::wstring(1, wchar_t(0xD800)) + L"rpm";
    ASSERT_TRUE(m_data->SetTag(L"Plant7", L"Motor1.Speed", *record));
    comkit::CComVariant value;
    LONG quality = 0;
    DATE timeStamp = 0;
    comkit::CComBSTR unit;
    const HRESULT hr =
        m_client->ReadTagData(comkit::CComBSTR(L"Motor1.Speed"), value.put(), &quality, &timeStamp, unit.put());
    EXPECT_EQ(hr, kUnrepresentableValue);
    EXPECT_NE(hr, kCallNotDelivered);
    EXPECT_EQ(m_client->ReadTagData(comkit::CComBSTR(L"Motor1.Current"), value.put(), &quality, &timeStamp,
                                    unit.put()),
              S_OK);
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
