// The demo host's reads on plants of two sizes: what a read takes out of the plant is counted,
// not timed, so that a read that copied the plant (and made a tour of a large plant quadratic)
// fails here on any machine.
#include "host/demo_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/scenario.h"
#include "tests/support/scale_plant.h"
#include "tests/support/trace_capture.h"

namespace ttmx::host {
namespace {

struct ReadCase {
    const wchar_t* name;
    HRESULT hr;
    const wchar_t* servedBy;
    size_t tagsCopied;  // out of the plant by the read; never a server
};

// A read copies out of the plant the tag it reads and nothing else (no server with its tags, no
// other tag, no list of names), the first read of a server as every later one, whatever the plant's size.
TEST(DemoHostReadTest, AReadCopiesOnlyItsOwnTagOutOfThePlantWhateverItsSize) {
    const ReadCase cases[] = {
        {L"Scale1::Tag5", S_OK, L"Scale1A", 1},  // through a proxy to the pair's master
        {L"Scale1::Tag7", S_OK, L"Scale1A", 1},
        {L"Office::Lamp", S_OK, kServedByLocalServer, 1},
        {L"Scale1::NoSuchTag", E_INVALIDARG, L"Scale1A", 0},
        {L"NoSuchServer::Tag", E_FAIL, kServedByNobody, 0},
    };
    struct PlantSize {
        int servers;
        int tagsPerServer;
    };
    for (const PlantSize size : {PlantSize{2, 10}, PlantSize{40, 250}}) {
        SCOPED_TRACE(std::to_string(size.servers) + " servers of " + std::to_string(size.tagsPerServer) + " tags");
        test::TraceCapture quiet;  // the first read of a server traces that no host was notified yet
        DemoHost host(test::MakeScalePlant(size.servers, size.tagsPerServer), L"WS1");
        ASSERT_EQ(host.Start(), S_OK);
        SetRedundancyStatesFromHosts(host);
        for (int round = 0; round < 2; ++round) {
            for (const ReadCase& read : cases) {
                SCOPED_TRACE(read.name);
                const standins::PlantCopies before = host.Plant().CopiesHandedOut();
                const ReadOutcome outcome = host.Read(read.name);
                const standins::PlantCopies after = host.Plant().CopiesHandedOut();
                EXPECT_EQ(outcome.hr, read.hr);
                EXPECT_EQ(outcome.servedBy, read.servedBy);
                EXPECT_EQ(after.servers - before.servers, 0u) << "server records copied";
                EXPECT_EQ(after.tags - before.tags, read.tagsCopied) << "tags copied";
                EXPECT_EQ(after.names - before.names, 0u) << "host or tag names copied";
            }
        }
        host.Finish();
    }
}

}  // namespace
}  // namespace ttmx::host
