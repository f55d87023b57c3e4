/*
 * Checks the addresses that AddressMap::Make gives out and the input it refuses, on the default
 * plant and on plants built in place.
 */
#include "plant/address_map.h"

#include <gtest/gtest.h>

namespace ttmx::plant {
namespace {

TEST(AddressMap, EachHostItsOwnLoopbackAddressInNameOrder) {
    auto plant = standins::SimulatedPlant::MakeDefault();
    std::optional<AddressMap> map = AddressMap::Make(*plant, "127.77", 47100);
    ASSERT_TRUE(map);
    // PC7A PC7B PC8A PC8B PC9, numbered in that order.
    EXPECT_EQ(map->HostAddress(L"PC7A"), "127.77.0.1:47100");
    // Lower case on purpose: the lookup ignores case, and HostName below gives back the plant's
    // spelling.
    EXPECT_EQ(map->HostAddress(L"pc7b"), "127.77.0.2:47100");
    EXPECT_EQ(map->HostAddress(L"PC9"), "127.77.0.5:47100");
    EXPECT_EQ(map->HostName(L"pc9"), L"PC9");
    EXPECT_EQ(map->HostAddress(L"PC10"), std::nullopt);
    EXPECT_EQ(map->RedundancyAddress(), "127.77.255.1:47100");
}

TEST(AddressMap, HostsPastTwoHundredGoToTheNextBlock) {
    standins::SimulatedPlant plant;
    for (int i = 0; i < 201; ++i) {
        wchar_t name[16];
        // Zero-padded, so that name order equals number order: H199 is the last host of block 0
        // (199 / 200 = 0, 1 + 199 = 200) and H200 the first of block 1.
        swprintf(name, 16, L"H%03d", i);
        plant.AddHost(name);
    }
    std::optional<AddressMap> map = AddressMap::Make(plant, "127.9", 1);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->HostAddress(L"H199"), "127.9.0.200:1");
    EXPECT_EQ(map->HostAddress(L"H200"), "127.9.1.1:1");
}

TEST(AddressMap, ANamespacePlantTakesItsAddressesFromAPrivateNetwork) {
    auto plant = standins::SimulatedPlant::MakeDefault();
    std::optional<AddressMap> map = AddressMap::Make(*plant, "10.77", 47100);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->HostAddress(L"PC7A"), "10.77.0.1:47100");
    EXPECT_EQ(map->RedundancyAddress(), "10.77.255.1:47100");
}

TEST(AddressMap, OnlyLoopbackOrPrivateNetworksAndRealPorts) {
    standins::SimulatedPlant plant;
    // Covers a first octet that is neither 127 nor 10, a missing second octet, a second octet
    // above 255, a third octet, and ports on both sides of 1..65535.
    const struct {
        const char* network;
        int port;
    } refused[] = {{"192.168", 47100}, {"127", 47100}, {"127.300", 47100}, {"10.1.2", 47100},
                   {"127.1.2", 47100}, {"127.1", 0},   {"127.1", 70000}};
    for (const auto& c : refused) {
        std::string error;
        EXPECT_FALSE(AddressMap::Make(plant, c.network, c.port, &error)) << c.network << ":" << c.port;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace ttmx::plant
