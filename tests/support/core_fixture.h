// For tests: the one fixture of "a core over the stand-in services" (StandinCore), for the tests
// of the core, the configuration discovery and the notifications. A failed set-up fails the test.
// Its members are public, so that the steps of case tables can reach the core and the stand-ins
// through a fixture reference.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "tests/support/standin_core.h"

namespace ttmx::test {

class CoreTest : public testing::Test, public StandinCore {
  public:
    explicit CoreTest(StandinCoreOptions options = {}) : StandinCore(std::move(options)) {
        EXPECT_EQ(Status(), S_OK);
    }

    // StandinCore's restarts, each failing the test when the stand-ins cannot be set up.
    void Start() { ASSERT_EQ(StandinCore::Start(), S_OK); }
    void Start(StandinCoreOptions options) { ASSERT_EQ(StandinCore::Start(std::move(options)), S_OK); }
    void Start(standins::StandinOptions services) {
        ASSERT_EQ(StandinCore::Start(std::move(services)), S_OK);
    }
};

// The fixture of the core's own tests: CoreTest over ServerComputer().
class ServerComputerTest : public CoreTest {
  public:
    ServerComputerTest() : CoreTest(ServerComputer()) {}
};

}  // namespace ttmx::test
