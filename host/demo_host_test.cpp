// The demo host's reads on plants of two sizes: what a read takes out of the plant is counted,
// not timed, so that a read that copied the plant (and made a tour of a large plant quadratic)
// fails here on any machine.
#include "host/demo_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/scenario.h"
#include "tests/support/trace_capture.h"

namespace ttmx::host {
namespace {

// Redundant servers Scale0 ... on the pairs Scale0A/Scale0B ..., each with the tags Tag0 ...; and
// this computer's server Office on WS1 with the tag Lamp.
std::shared_ptr<standins::SimulatedPlant> MakeScalePlant(int servers, int tagsPerServer) {
    auto plant = std::make_shared<standins::SimulatedPlant>();
    for (int s = 0; s < servers; ++s) {
        const std::wstring name = L"Scale" + std::to_wstring(s);
        plant->AddServer(name, name + L"A", name + L"B");
        for (int t = 0; t < tagsPerServer; ++t) {
            standins::TagRecord tag;
            tag.value = comkit::CComVariant(static_cast<double>(t));
            plant->SetTag(name, L"Tag" + std::to_wstring(t), tag);
        }
    }
    plant->AddServer(L"Office", L"WS1");
    plant->SetTag(L"Office", L"Lamp", standins::TagRecord{});
    return plant;
}

struct ReadCase {
    const wchar_t* name;
    HRESULT hr;
    const wchar_t* servedBy;
    size_t tagsCopied;  // out of the plant by the read; never a server
};

// A read copies out of the plant the tag it reads and nothing else (no server with its tags, no
// other tag), the first read of a server as every later one, whatever the plant's size.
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
        DemoHost host(MakeScalePlant(size.servers, size.tagsPerServer), L"WS1");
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
            }
        }
        host.Finish();
    }
}

}  // namespace
}  // namespace ttmx::host
