// Test programs run in the multithreaded apartment, as the component's callers do. A broken lock
// contract (comkit/lock_contract.h) is printed on standard output with the test that ran into it
// (standard error may be captured by the test) before the program aborts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "comkit/lock_contract.h"
#include "platform/win32.h"

namespace {

void ReportBrokenContract(const char* message) {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::printf("lock contract broken: %s (in %s.%s)\n", message, test ? test->test_suite_name() : "no test",
                test ? test->name() : "");
    std::fflush(stdout);
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    comkit::lock_contract::SetViolationHandler(&ReportBrokenContract);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = RUN_ALL_TESTS();
    if (SUCCEEDED(hr)) {
        CoUninitialize();
    }
    return result;
}
