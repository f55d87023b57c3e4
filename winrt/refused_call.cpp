#include "winrt/refused_call.h"

#include "platform/clock.h"

namespace ttmx::winrt {

HRESULT CallAgainWhileRefused(const std::function<HRESULT()>& call) {
    HRESULT hr = call();
    for (int attempt = 1; hr == kCallDidNotRun && attempt < kRefusedCallAttempts; ++attempt) {
        SleepMs(kRefusedCallPauseMs);
        hr = call();
    }
    return hr;
}

}  // namespace ttmx::winrt
