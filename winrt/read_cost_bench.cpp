// winrt_read_cost.exe: what one read costs a client of the installed runtime, run by hand inside a
// prefix where the runtime is installed and the component registered (script_clients_test.sh runs
// it when TTMX_READ_COST=1). Not a test: it prints figures of one run.
//   a read of a redundant pair's tag (Plant7, through a generic proxy to its master)
//   beside a read of this computer's own server's tag (Plant9 on PC9, the local server)
// Both early-bound from the multi-threaded apartment, after a warm-up; each figure is the median
// of a few batches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/variant.h"
#include "services/guids.h"
#include "services/tagtable.h"

namespace {

constexpr int kBatches = 7;
constexpr int kReadsPerBatch = 2000;

// Median time of one read of `tag`, in microseconds; negative when a read fails.
double MicrosPerRead(IQvTTForLTORTApplications* tags, const wchar_t* tag) {
    comkit::CComBSTR name(tag);
    auto read = [&] {
        comkit::CComVariant value;
        LONG quality = 0;
        DATE stamp = 0;
        comkit::CComBSTR unit;
        return tags->ReadTagData(name, value.put(), &quality, &stamp, unit.put());
    };
    for (int i = 0; i < kReadsPerBatch; ++i) {  // warm-up: connections, caches
        if (FAILED(read())) {
            return -1;
        }
    }
    std::vector<double> batches;
    for (int batch = 0; batch < kBatches; ++batch) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReadsPerBatch; ++i) {
            if (FAILED(read())) {
                return -1;
            }
        }
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        batches.push_back(took.count() / kReadsPerBatch);
    }
    std::sort(batches.begin(), batches.end());
    return batches[batches.size() / 2];
}

}  // namespace

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 1;
    }
    int code = 1;
    {
        comkit::CComPtr<IQvTTForLTORTApplications> tags;
        const HRESULT hr = CoCreateInstance(CLSID_QvTTMx, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IQvTTForLTORTApplications, tags.put_void());
        if (FAILED(hr)) {
            std::printf("the component cannot be created: 0x%08lx\n", static_cast<unsigned long>(hr));
        } else {
            const double local = MicrosPerRead(tags.Get(), L"Plant9::Tank1.Level");
            const double pair = MicrosPerRead(tags.Get(), L"Plant7::Motor1.Speed");
            if (local <= 0 || pair <= 0) {
                std::printf("a read failed\n");
            } else {
                std::printf("read of the local server's tag: %.2f us\n", local);
                std::printf("read of a redundant pair's tag: %.2f us (%.1f times the local read)\n", pair,
                            pair / local);
                code = 0;
            }
        }
    }
    CoUninitialize();
    return code;
}
