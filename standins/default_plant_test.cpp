/*
 * Checks the default plant through its lookups: servers by name, servers by host, and tags. Server
 * and host names match in any letter case, while tag names must match exactly.
 */
#include "standins/simulated_plant.h"

#include <gtest/gtest.h>

namespace ttmx::standins {
namespace {

TEST(DefaultPlantTest, HasRedundantAndSingleServersFoundByHostInAnyCase) {
    auto plant = SimulatedPlant::MakeDefault();
    std::optional<ServerRecord> plant7 = plant->Server(L"plant7");
    ASSERT_TRUE(plant7);
    EXPECT_EQ(L"Plant7", plant7->name);
    EXPECT_EQ(L"PC7A", plant7->pc1);
    EXPECT_EQ(L"PC7B", plant7->pc2);
    std::optional<ServerRecord> plant9 = plant->Server(L"Plant9");
    ASSERT_TRUE(plant9);
    EXPECT_TRUE(plant9->pc2.empty());

    // PC7B is the second computer of the pair, so the lookup has to search both host names of a
    // server.
    EXPECT_EQ(L"Plant7", plant->ServerOnHost(L"pc7b").value_or(L""));
    EXPECT_EQ(L"Plant9", plant->ServerOnHost(L"PC9").value_or(L""));
    EXPECT_FALSE(plant->ServerOnHost(L"PC99"));
    EXPECT_TRUE(plant->IsHostUp(L"Pc7a"));

    std::optional<TagRecord> speed = plant->Tag(L"Plant7", L"Motor1.Speed");
    ASSERT_TRUE(speed);
    // Checked before dblVal is read, because that union member is meaningful only for VT_R8.
    EXPECT_EQ(VT_R8, speed->value.Get().vt);
    EXPECT_EQ(1450.0, speed->value.Get().dblVal);
    EXPECT_EQ(L"rpm", speed->unit);
    EXPECT_FALSE(plant->Tag(L"Plant7", L"motor1.speed")) << "tag names are exact";
}

}  // namespace
}  // namespace ttmx::standins
