/*
 * Checks two things the plant keeps for its hosts: whether one is up and how often it went down,
 * and a gate that can hold threads back. The gate test needs a second thread, since a held
 * PassGate returns only once another thread opens the gate.
 */
#include "standins/simulated_plant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ttmx::standins {
namespace {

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
    // Runs on the test's own thread, so a gate that held an unknown host would hang the test here.
    plant.PassGate(L"PCUNKNOWN");

    std::atomic<bool> passed{false};
    std::thread passer([&] {
        plant.PassGate(L"pc1");
        passed = true;
    });
    // Without this wait, passed could still be false merely because the thread had not started.
    plant.WaitForGateWaiters(L"PC1", 1);
    EXPECT_EQ(1u, plant.WaitersAtGate(L"PC1"));
    EXPECT_FALSE(passed);
    plant.OpenGate(L"PC1");
    passer.join();
    EXPECT_TRUE(passed);
    EXPECT_EQ(0u, plant.WaitersAtGate(L"PC1"));
}

}  // namespace
}  // namespace ttmx::standins
