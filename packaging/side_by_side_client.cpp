// side_by_side_client GO_FILE: one client process of the package's side-by-side test
// (packaging/package_test.sh), built for each bitness. In a single-threaded apartment it creates
// "Oltrix.QvTTMx.1" and prints, one line each:
//   library <path of the component library that this process loaded>
//   host <the host that answers Plant7::>
// then waits for GO_FILE to appear (the test switches the pair over meanwhile, through the stand-in
// runtime's control) and prints the host again once the component follows it:
//   host <the host that answers Plant7:: now>
// Exit status 0 when every step worked, 1 otherwise (the failing step is printed).
#include <cstdio>
#include <string>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/variant.h"
#include "platform/win32.h"
#include "services/guids.h"
#include "services/tagtable.h"
#include "standins/fake_tag_table_server.h"

namespace {

// Reads 10 ms apart, at most this often, until the component follows a switch-over: it learns of
// it on its notification thread.
constexpr int kFollowAttempts = 2000;
// How long the client waits for the test's go, in 10 ms steps.
constexpr int kGoAttempts = 6000;

// The host that answers the Plant7 pair's answering-host tag; empty on failure.
std::wstring AnsweringHost(IQvTTMx* mx) {
    comkit::CComPtr<IQvTTForLTORTApplications> tags;
    if (FAILED(mx->QueryInterface(IID_IQvTTForLTORTApplications, tags.put_void()))) {
        return {};
    }
    comkit::CComVariant value;
    LONG quality = 0;
    DATE stamp = 0;
    comkit::CComBSTR unit;
    const std::wstring tag = std::wstring(L"Plant7::") + ttmx::standins::kAnsweringHostTag;
    if (FAILED(tags->ReadTagData(comkit::CComBSTR(tag.c_str()), value.put(), &quality, &stamp, unit.put())) ||
        value.Get().vt != VT_BSTR) {
        return {};
    }
    return value.Get().bstrVal;
}

int Run(const wchar_t* goFile) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"Oltrix.QvTTMx.1", &clsid);
    if (FAILED(hr)) {
        std::printf("CLSIDFromProgID failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    comkit::CComPtr<IQvTTMx> mx;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQvTTMx, mx.put_void());
    if (FAILED(hr)) {
        std::printf("CoCreateInstance failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    wchar_t library[MAX_PATH] = {};
    const HMODULE module = GetModuleHandleW(L"QvTTMxServer.dll");
    if (!module || GetModuleFileNameW(module, library, MAX_PATH) == 0) {
        std::printf("QvTTMxServer.dll is not loaded\n");
        return 1;
    }
    std::printf("library %ls\n", library);
    const std::wstring before = AnsweringHost(mx.Get());
    std::printf("host %ls\n", before.c_str());
    std::fflush(stdout);
    if (before.empty()) {
        return 1;
    }
    int waited = 0;
    while (GetFileAttributesW(goFile) == INVALID_FILE_ATTRIBUTES && ++waited < kGoAttempts) {
        Sleep(10);
    }
    if (waited == kGoAttempts) {
        std::printf("no go from the test\n");
        return 1;
    }
    std::wstring after = AnsweringHost(mx.Get());
    for (int i = 1; i < kFollowAttempts && after == before; ++i) {
        Sleep(10);
        after = AnsweringHost(mx.Get());
    }
    std::printf("host %ls\n", after.c_str());
    return after.empty() || after == before ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::printf("usage: side_by_side_client GO_FILE\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 1;
    }
    const int status = Run(argv[1]);
    CoUninitialize();
    return status;
}
