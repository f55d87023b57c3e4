// RedundancyStateService.exe: the stand-in runtime's redundancy service process, and the verbs
// that talk to it.
//   RedundancyStateService [-Embedding]   runs the service until it is stopped (COM starts it so)
//   RedundancyStateService /RegServer     registers its classes and both type libraries, the
//                                         libraries for callers of either bitness
//   RedundancyStateService /UnregServer   removes them again
//   RedundancyStateService stop           ends the running service, if any, and waits for its end
//   RedundancyStateService switch <server> | down <host> | up <host> | master <server>
//                          | load <server> | unload <server>
//                                         asks the running service (started when none runs)
// Each verb prints one line; the exit code is 0 on success, 1 on failure, 2 for a bad command.
#include <cstdio>
#include <memory>
#include <string>

#include "comkit/bstr.h"
#include "comkit/registry_resource.h"
#include "comkit/win32_registry.h"
#include "frame/type_library.h"
#include "services/guids.h"
#include "standins/program_text.h"
#include "standins/standin_class_factory.h"
#include "winrt/runtime_resources.h"
#include "winrt/runtime_service.h"

namespace ttmx::winrt {
namespace {

// How long `stop` waits for the service's end.
constexpr DWORD kStopWaitMs = 10000;

int Print(int code, const std::wstring& line) {
    std::fputs((standins::ToUtf8(line) + "\n").c_str(), code == 0 ? stdout : stderr);
    return code;
}

int PrintResult(const wchar_t* what, HRESULT hr) {
    return Print(FAILED(hr) ? 1 : 0, std::wstring(what) + L": " + standins::FormatResult(hr));
}

HRESULT UpdateRegistration(bool registering) {
    const HMODULE self = GetModuleHandleW(nullptr);
    comkit::Win32RegistryTarget target;
    HRESULT hr = comkit::UpdateRegistryFromResource(self, IDR_RedundancyStateService,
                                                    registering ? TRUE : FALSE, target);
    for (UINT resource : {kRedundancyTypeLibraryResource, kControlTypeLibraryResource}) {
        if (FAILED(hr)) {
            break;
        }
        // One service serves the clients of both bitnesses (a 64-bit one on 64-bit Windows).
        hr = registering ? RegisterModuleTypeLibrary(self, resource, TypeLibraryCallers::kEitherBitness)
                         : UnregisterModuleTypeLibrary(self, resource, TypeLibraryCallers::kEitherBitness);
    }
    return hr;
}

// A server that COM starts may get its first client's standard handles, and would then keep that
// client's pipes open after the client has ended (`cscript x.vbs | tr` would wait for this
// process): the service lets them go once it serves, and prints nothing after that.
void DetachStandardHandles() {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        SetStdHandle(which, nullptr);
        if (handle && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    FreeConsole();
}

int Serve() {
    HANDLE running = CreateMutexW(nullptr, TRUE, kServiceRunningMutex);
    if (!running) {
        return Print(1, L"cannot create the service's mutex");
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(running);
        return Print(1, L"the service runs already");
    }
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, kServiceStopEvent);
    Installation installation;
    HRESULT hr = stop ? ReadInstallation(&installation) : HRESULT_FROM_WIN32(GetLastError());
    std::string error;
    std::shared_ptr<standins::SimulatedPlant> plant;
    if (SUCCEEDED(hr)) {
        plant = standins::LoadPlantFile(standins::ToUtf8(installation.plantFile), &error);
        hr = plant ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    int code = 0;
    if (SUCCEEDED(hr)) {
        std::unique_ptr<RuntimeService> service;
        hr = RuntimeService::Create(plant, &service);
        if (SUCCEEDED(hr)) {
            RuntimeService* raw = service.get();
            // One object for every client: a client process then holds one proxy to it, however
            // many components it makes (Wine 8.0 does not stand many proxies unmarshaled at once).
            comkit::CComPtr<IRedundancyState2> front;
            hr = CreateRedundancyFront(raw, IID_IRedundancyState2, front.put_void());
            IRedundancyState2* shared = front.Get();
            standins::ScopedStandinClass redundancy(
                CLSID_RedundancyState2, CLSCTX_LOCAL_SERVER, [shared](REFIID riid, void** ppv) {
                    return shared ? shared->QueryInterface(riid, ppv) : E_UNEXPECTED;
                });
            standins::ScopedStandinClass control(
                CLSID_StandinRuntime, CLSCTX_LOCAL_SERVER,
                [raw, stop](REFIID riid, void** ppv) { return CreateRuntimeControl(raw, stop, riid, ppv); });
            hr = FAILED(hr) ? hr : FAILED(redundancy.Result()) ? redundancy.Result() : control.Result();
            if (SUCCEEDED(hr)) {
                DetachStandardHandles();
                WaitForSingleObject(stop, INFINITE);
            }
        }  // the registrations are revoked here, before the service goes
        code = FAILED(hr) ? PrintResult(L"the service could not start", hr) : 0;
    } else {
        code = error.empty() ? PrintResult(L"the runtime is not installed", hr)
                             : Print(1, standins::FromUtf8(error));
    }
    if (stop) {
        CloseHandle(stop);
    }
    ReleaseMutex(running);
    CloseHandle(running);
    return code;
}

int Stop() {
    HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, kServiceRunningMutex);
    if (!running) {
        return Print(0, L"stop: not running");
    }
    // A service that is just starting may hold the mutex before its event exists. Then nothing is
    // signalled and the wait below still runs, for up to kStopWaitMs.
    HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, kServiceStopEvent);
    if (stop) {
        SetEvent(stop);
        CloseHandle(stop);
    }
    const DWORD waited = WaitForSingleObject(running, kStopWaitMs);
    // Either result makes this thread the owner: WAIT_OBJECT_0 after a normal release,
    // WAIT_ABANDONED when the service ended without one. Both mean it has ended, and both need a
    // release.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        ReleaseMutex(running);
    }
    CloseHandle(running);
    const bool ended = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return ended ? Print(0, L"stop: ended") : Print(1, L"stop: the service did not end");
}

int Command(const std::wstring& verb, const std::wstring& argument) {
    comkit::CComPtr<IStandinRuntimeControl> control;
    HRESULT hr = CoCreateInstance(CLSID_StandinRuntime, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IStandinRuntimeControl, control.put_void());
    if (IsRegisteredButGone(hr)) {
        return Print(1, L"the service has gone but its classes are still registered (0x800706BA RPC server unavailable): under Wine end the prefix (wineserver -k) and start again");
    }
    if (FAILED(hr)) {
        return PrintResult(L"the service cannot be reached", hr);
    }
    comkit::CComBSTR name(argument.c_str());
    comkit::CComBSTR answer;
    if (verb == L"switch") {
        hr = control->SwitchOver(name, answer.put());
    } else if (verb == L"master") {
        hr = control->Master(name, answer.put());
    } else if (verb == L"down" || verb == L"up") {
        hr = control->SetHostUp(name, verb == L"up" ? VARIANT_TRUE : VARIANT_FALSE);
    } else if (verb == L"load" || verb == L"unload") {
        hr = control->SetPackageLoaded(name, verb == L"load" ? VARIANT_TRUE : VARIANT_FALSE);
    } else {
        return Print(2, L"unknown verb '" + verb + L"'");
    }
    std::wstring line = verb + L" " + argument + L": " + standins::FormatResult(hr);
    if (SUCCEEDED(hr) && answer.Get()) {
        line += L" " + std::wstring(answer.View());
    }
    return Print(FAILED(hr) ? 1 : 0, line);
}

// The verb in lower case, without a leading '/' or '-'.
std::wstring VerbOf(const wchar_t* argument) {
    std::wstring verb(argument);
    // Just one sign is dropped: "/RegServer" becomes "regserver", but "--stop" becomes "-stop" and
    // is no known verb.
    if (!verb.empty() && (verb[0] == L'/' || verb[0] == L'-')) {
        verb.erase(0, 1);
    }
    for (wchar_t& c : verb) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return verb;
}

int Run(int argc, wchar_t** argv) {
    // A start without arguments serves, just as COM's -Embedding does.
    const std::wstring verb = argc > 1 ? VerbOf(argv[1]) : L"embedding";
    if (verb == L"embedding") {
        return Serve();
    }
    if (verb == L"regserver" || verb == L"unregserver") {
        return PrintResult(argv[1], UpdateRegistration(verb == L"regserver"));
    }
    if (verb == L"stop") {
        return Stop();
    }
    // The remaining verbs take exactly one name, so argc is 3, as in "RedundancyStateService
    // switch Plant7".
    if (argc != 3) {
        return Print(
            2,
            L"usage: RedundancyStateService [/RegServer|/UnregServer|stop|switch S|master S|down H|up H|load S|unload S]");
    }
    return Command(verb, argv[2]);
}

}  // namespace
}  // namespace ttmx::winrt

int wmain(int argc, wchar_t** argv) {
    // The multithreaded apartment lets COM deliver calls on its own threads. In a single-threaded
    // one they would need a message loop, which Serve's blocking wait does not run.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        return 1;
    }
    const int code = ttmx::winrt::Run(argc, argv);
    // Run has returned by now, so the interface pointers it held are released before COM closes.
    CoUninitialize();
    return code;
}
