// For tests only: the component over a real plant (a RunningPlant with its redundancy service, on
// loopback addresses or each host in a namespace of its own, and a RemoteComponent over it with
// WS1 as this computer), and callers that read the answering host of prefixes in a loop,
// recording when each call was made and answered. The plant's logs go to the test's own
// directory, kept only when the test fails.
#pragma once
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/mutex.h"
#include "plant/channel_settings.h"
#include "plant/pair_arbiter.h"
#include "plant/remote_component.h"
#include "standins/program_text.h"
#include "tests/support/running_plant.h"

namespace ttmx::test {

using PlantClock = std::chrono::steady_clock;

// Every wait of the plant's tests is bounded by this.
inline constexpr std::chrono::milliseconds kPhaseLimit{10000};

struct PlantAnswer {
    PlantClock::time_point began;  // the call was made
    PlantClock::time_point at;     // its answer arrived
    std::wstring prefix;
    HRESULT hr;
    std::wstring host;
};

template <class Done>
bool PollUntil(Done done, std::chrono::milliseconds limit) {
    const auto until = PlantClock::now() + limit;
    while (!done()) {
        if (PlantClock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The directory of the current test's plant logs: plant-logs/<suite>.<test> under the working
// directory (the test's build directory).
inline std::string CurrentTestLogDirectory() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("plant-logs/") + test->test_suite_name() + "." + test->name();
}

// Keeps the plant's logs when the current test has failed (call from TearDown).
inline void KeepLogsOfAFailedTest(RunningPlant& plant) {
    if (::testing::Test::HasFailure()) {
        plant.KeepLogs();
    }
}

class PlantComponentTest : public ::testing::Test {
  protected:
    void SetUp() override { StartPlantAndComponent(false); }

    void StartPlantAndComponent(bool inNamespaces) {
        std::string error;
        ASSERT_TRUE(inNamespaces ? m_plant.StartInNamespaces(TTMX_LOOPBACK_PLANT, &error)
                                 : m_plant.Start(TTMX_LOOPBACK_PLANT, true, &error))
            << error;
        std::shared_ptr<standins::SimulatedPlant> data = standins::LoadPlantFile(TTMX_LOOPBACK_PLANT, &error);
        ASSERT_TRUE(data) << error;
        m_component = std::make_unique<plant::RemoteComponent>(data, m_plant.Addresses(), L"WS1");
        ASSERT_EQ(m_component->Start(), S_OK);
    }

    void TearDown() override {
        StopCaller();
        m_component.reset();
        KeepLogsOfAFailedTest(m_plant);
    }

    // One caller reading the answering host of each prefix in turn, until stopped (and at most
    // kMaxCalls calls, so the loop is bounded in count as well as in time).
    void StartCaller(std::vector<std::wstring> prefixes) {
        m_callers.emplace_back([this, prefixes] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            constexpr int kMaxCalls = 200000;
            for (int i = 0; i < kMaxCalls && !m_stop; ++i) {
                const std::wstring& prefix = prefixes[i % prefixes.size()];
                const PlantClock::time_point began = PlantClock::now();
                plant::RemoteRead read = m_component->AnsweringHost(prefix);
                comkit::MutexLock lock(m_mutex);
                m_answers.push_back({began, PlantClock::now(), prefix, read.hr, read.value});
            }
            CoUninitialize();
        });
    }
    void StopCaller() {
        m_stop = true;
        for (std::thread& caller : m_callers) {
            caller.join();
        }
        m_callers.clear();
        m_stop = false;
    }
    std::vector<PlantAnswer> Answers() {
        comkit::MutexLock lock(m_mutex);
        return m_answers;
    }
    // Whether some answer for `prefix` after `since` came from `host`.
    bool AnsweredBy(const std::wstring& prefix, const std::wstring& host, PlantClock::time_point since) {
        for (const PlantAnswer& answer : Answers()) {
            if (answer.at >= since && answer.prefix == prefix && SUCCEEDED(answer.hr) &&
                answer.host == host) {
                return true;
            }
        }
        return false;
    }

    // The redundancy service's states of a pair (QueryMasterSync2); false when it does not answer.
    static bool PairStates(const wchar_t* pc1, const wchar_t* pc2, LONG* state1, LONG* state2) {
        comkit::CComPtr<IRedundancyState2> service;
        if (CoCreateInstance(CLSID_RedundancyState2, nullptr, CLSCTX_ALL, IID_IRedundancyState2,
                             service.put_void()) != S_OK) {
            return false;
        }
        comkit::CComBSTR first(pc1);
        comkit::CComBSTR second(pc2);
        comkit::CComBSTR application(kRedundancyApplication);
        return service->QueryMasterSync2(first, second, application, state1, state2) == S_OK;
    }
    // The service reports the pair in these states within kPhaseLimit (a returning host once the
    // service's watch of it has reconnected, within the reconnect backoff).
    static void ExpectPairStates(const wchar_t* pc1, const wchar_t* pc2, LONG expected1, LONG expected2) {
        LONG state1 = 0;
        LONG state2 = 0;
        EXPECT_TRUE(PollUntil(
            [&] {
                return PairStates(pc1, pc2, &state1, &state2) && state1 == expected1 && state2 == expected2;
            },
            kPhaseLimit));
        EXPECT_EQ(state1, expected1) << pc1;
        EXPECT_EQ(state2, expected2) << pc2;
    }

    // Every answer so far came from the active host of its server, or the call failed with a
    // failure code: for Plant7, PC7A only for calls made before `masterLost` (its process gone or
    // the host cut off) and PC7B only for calls answered after `standbyFrom` (the fault began);
    // Plant8 from PC8A and Plant9 from PC9. Returns the number of failed calls.
    size_t ExpectEveryAnswerFromTheActiveHost(PlantClock::time_point masterLost,
                                              PlantClock::time_point standbyFrom) {
        size_t failed = 0;
        size_t answered = 0;
        for (const PlantAnswer& answer : Answers()) {
            if (FAILED(answer.hr)) {
                ++failed;
                continue;
            }
            EXPECT_EQ(answer.hr, S_OK);
            ++answered;
            if (answer.prefix == L"Plant7::") {
                if (answer.host == L"PC7A") {
                    EXPECT_LT(answer.began, masterLost) << "PC7A answered a call made after it was lost";
                } else {
                    EXPECT_EQ(answer.host, L"PC7B");
                    EXPECT_GT(answer.at, standbyFrom) << "the standby answered while PC7A was master";
                }
            } else {
                EXPECT_EQ(answer.host, answer.prefix == L"Plant8::" ? L"PC8A" : L"PC9");
            }
        }
        EXPECT_GT(answered, 10u);
        return failed;
    }

    // Releases the component: every thread, proxy, watch and sink of the stand-ins ends with it.
    void ReleaseAndExpectNothingLeft() {
        std::shared_ptr<plant::RemotePlant> counts = m_component->SharedPlant();
        m_component->Release();
        EXPECT_TRUE(PollUntil([&] { return counts->threads == 0; }, kPhaseLimit)) << counts->threads;
        EXPECT_EQ(counts->proxies, 0);
        EXPECT_EQ(counts->connectedProxies, 0);
        EXPECT_EQ(counts->watches, 0);
        EXPECT_EQ(counts->advisedSinks, 0);
        m_component.reset();
    }

    RunningPlant m_plant{CurrentTestLogDirectory()};
    std::unique_ptr<plant::RemoteComponent> m_component;
    std::vector<std::thread> m_callers;
    std::atomic<bool> m_stop{false};
    comkit::Mutex m_mutex;
    std::vector<PlantAnswer> m_answers;  // guarded by m_mutex
};

}  // namespace ttmx::test
