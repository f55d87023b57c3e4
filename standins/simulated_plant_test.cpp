#include "standins/simulated_plant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ttmx::standins {
namespace {

TEST(SimulatedPlantTest, DefaultPlantHasRedundantAndSingleServersFoundByHostInAnyCase) {
    auto plant = SimulatedPlant::MakeDefault();
    std::optional<ServerRecord> plant7 = plant->Server(L"plant7");
    ASSERT_TRUE(plant7);
    EXPECT_EQ(L"Plant7", plant7->name);
    EXPECT_EQ(L"PC7A", plant7->pc1);
    EXPECT_EQ(L"PC7B", plant7->pc2);
    std::optional<ServerRecord> plant9 = plant->Server(L"Plant9");
    ASSERT_TRUE(plant9);
    EXPECT_TRUE(plant9->pc2.empty());

    EXPECT_EQ(L"Plant7", plant->ServerOnHost(L"pc7b").value_or(L""));
    EXPECT_EQ(L"Plant9", plant->ServerOnHost(L"PC9").value_or(L""));
    EXPECT_FALSE(plant->ServerOnHost(L"PC99"));
    EXPECT_TRUE(plant->IsHostUp(L"Pc7a"));

    std::optional<TagRecord> speed = plant->Tag(L"Plant7", L"Motor1.Speed");
    ASSERT_TRUE(speed);
    EXPECT_EQ(VT_R8, speed->value.Get().vt);
    EXPECT_EQ(1450.0, speed->value.Get().dblVal);
    EXPECT_EQ(L"rpm", speed->unit);
    EXPECT_FALSE(plant->Tag(L"Plant7", L"motor1.speed")) << "tag names are exact";
}

TEST(SimulatedPlantTest, HostStateAndLostConnectionsAreTracked) {
    SimulatedPlant plant;
    EXPECT_FALSE(plant.IsHostUp(L"PCX")) << "unknown host";
    plant.AddHost(L"PCX");
    EXPECT_TRUE(plant.IsHostUp(L"pcx"));
    EXPECT_EQ(0, plant.HostDownCount(L"PCX"));
    plant.SetHostUp(L"PCX", false);
    plant.SetHostUp(L"PCX", false);
    EXPECT_FALSE(plant.IsHostUp(L"PCX"));
    plant.SetHostUp(L"PCX", true);
    EXPECT_TRUE(plant.IsHostUp(L"PCX"));
    EXPECT_EQ(1, plant.HostDownCount(L"PCX")) << "only a change from up to down counts";
}

TEST(SimulatedPlantTest, ClosedGateHoldsPassersUntilOpened) {
    SimulatedPlant plant;
    plant.AddHost(L"PC1");
    plant.AddHost(L"PC2");
    plant.CloseGate(L"PC1");
    plant.CloseGate(L"PC2");
    plant.OpenGate(L"PC2");
    plant.PassGate(L"PC2");  // an opened gate does not hold
    plant.PassGate(L"PCUNKNOWN");

    std::atomic<bool> passed{false};
    std::thread passer([&] {
        plant.PassGate(L"pc1");
        passed = true;
    });
    plant.WaitForGateWaiters(L"PC1", 1);
    EXPECT_EQ(1u, plant.WaitersAtGate(L"PC1"));
    EXPECT_FALSE(passed);
    plant.OpenGate(L"PC1");
    passer.join();
    EXPECT_TRUE(passed);
    EXPECT_EQ(0u, plant.WaitersAtGate(L"PC1"));
}

TEST(SimulatedPlantTest, LoadFromTextReadsEveryStatement) {
    const wchar_t* text =
        L"# a plant\n"
        L"host PC1A down\n"
        L"server Line1 PC1A PC1B   # redundant\n"
        L"server Single PC5\n"
        L"tag Line1 Pump.Flow r8:12.5 quality=64 unit=\"m3 per h\" state=2 time=45001.25\n"
        L"tag Line1 Pump.Count i4:-7\n"
        L"tag Line1 Pump.On bool:true\n"
        L"tag Line1 Pump.Name \"bstr:Main \"\"A\"\" pump\"\n"
        L"tag Single Nothing empty\n"
        L"property Line1 Pump.Flow Description \"bstr:Flow of the pump\"\n"
        L"area Line1 Hall\n"
        L"type Line1 Analog\n"
        L"tagstate Line1 3 Maintenance\n";
    std::wstring error;
    auto plant = SimulatedPlant::LoadFromText(text, &error);
    ASSERT_TRUE(plant) << error;

    EXPECT_FALSE(plant->IsHostUp(L"PC1A"));
    EXPECT_TRUE(plant->IsHostUp(L"PC1B"));
    EXPECT_TRUE(plant->IsHostUp(L"PC5"));
    std::optional<ServerRecord> line1 = plant->Server(L"Line1");
    ASSERT_TRUE(line1);
    EXPECT_EQ(L"PC1B", line1->pc2);
    EXPECT_EQ(std::vector<std::wstring>{L"Hall"}, line1->areaPrefixes);
    EXPECT_EQ(std::vector<std::wstring>{L"Analog"}, line1->types);
    ASSERT_EQ(1u, line1->tagStates.size());
    EXPECT_EQ(3, line1->tagStates[0].id);
    EXPECT_EQ(L"Maintenance", line1->tagStates[0].name);

    std::optional<TagRecord> flow = plant->Tag(L"Line1", L"Pump.Flow");
    ASSERT_TRUE(flow);
    EXPECT_EQ(VT_R8, flow->value.Get().vt);
    EXPECT_EQ(12.5, flow->value.Get().dblVal);
    EXPECT_EQ(64, flow->quality);
    EXPECT_EQ(L"m3 per h", flow->unit);
    EXPECT_EQ(2, flow->state);
    EXPECT_EQ(45001.25, flow->timeStamp);
    ASSERT_EQ(1u, flow->properties.size());
    EXPECT_EQ(L"Description", flow->properties[0].first);
    EXPECT_STREQ(L"Flow of the pump", flow->properties[0].second.Get().bstrVal);

    std::optional<TagRecord> count = plant->Tag(L"Line1", L"Pump.Count");
    ASSERT_TRUE(count);
    EXPECT_EQ(VT_I4, count->value.Get().vt);
    EXPECT_EQ(-7, count->value.Get().lVal);
    EXPECT_EQ(kQualityGood, count->quality);
    std::optional<TagRecord> on = plant->Tag(L"Line1", L"Pump.On");
    ASSERT_TRUE(on);
    EXPECT_EQ(VT_BOOL, on->value.Get().vt);
    EXPECT_EQ(VARIANT_TRUE, on->value.Get().boolVal);
    std::optional<TagRecord> name = plant->Tag(L"Line1", L"Pump.Name");
    ASSERT_TRUE(name);
    EXPECT_STREQ(L"Main \"A\" pump", name->value.Get().bstrVal);
    std::optional<TagRecord> nothing = plant->Tag(L"Single", L"Nothing");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(VT_EMPTY, nothing->value.Get().vt);
}

TEST(SimulatedPlantTest, LoadFromTextRejectsMalformedLinesWithTheirNumber) {
    struct Case {
        const wchar_t* text;
        const wchar_t* error;
    };
    const Case cases[] = {
        {L"server S PC1\nlamp S x\n", L"line 2: unknown statement 'lamp'"},
        {L"tag S T i4:1\n", L"line 1: unknown server 'S'"},
        {L"server S PC1\ntag S T i4:12x\n", L"line 2: bad value 'i4:12x'"},
        {L"server S PC1\ntag S T r8:1 colour=red\n", L"line 2: bad tag attribute 'colour=red'"},
        {L"server S PC1\n\n\nproperty S Missing P i4:1\n", L"line 4: unknown server or tag"},
        {L"host PC1 sideways\n", L"line 1: host state must be up or down"},
        {L"server S\n", L"line 1: server needs a name, PC1 and an optional PC2"},
        {L"server S PC1\ntag S T \"bstr:open\n", L"line 2: unterminated quote"},
        {L"server S PC1\ntagstate S one Alarm\n",
         L"line 2: tagstate needs a server, a numeric id and a name"},
    };
    for (const Case& c : cases) {
        std::wstring error;
        EXPECT_FALSE(SimulatedPlant::LoadFromText(c.text, &error)) << error;
        EXPECT_EQ(c.error, error);
    }
}

}  // namespace
}  // namespace ttmx::standins
