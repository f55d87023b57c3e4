/*
 * Defines the identifiers shared by the runtime's processes, reads the installation's settings
 * from the registry and tells a killed service from other connection failures.
 */
#include "winrt/standin_runtime.h"

#include <vector>

// The header's extern declarations give these constants external linkage; without them a
// namespace-scope const would stay local to this file.
const IID IID_IStandinRuntimeEvents = {
    0x4da8191b, 0x20be, 0x4d9d, {0xab, 0xa5, 0x94, 0x2f, 0x72, 0xd4, 0x65, 0x35}};
const IID IID_IStandinRuntimeControl = {
    0x2518d914, 0x7c17, 0x462c, {0x85, 0xd5, 0xa7, 0xce, 0x29, 0x46, 0xec, 0x0a}};
const CLSID CLSID_StandinRuntime = {
    0x8d185b4d, 0xdccb, 0x4dbf, {0x90, 0x49, 0xca, 0x2c, 0xc9, 0x22, 0xf7, 0x4a}};
const GUID LIBID_StandinRuntimeLib = {
    0x95f6bc9e, 0xdcb2, 0x4481, {0x92, 0x6e, 0x12, 0x65, 0x76, 0x76, 0x3b, 0x00}};

namespace ttmx::winrt {
namespace {

HRESULT ReadText(const wchar_t* name, std::wstring* text) {
    DWORD bytes = 0;
    LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, kInstallationKey, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    if (status != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(status);
    }
    // The size is in bytes and counts the terminator: a four-character path gives 10, hence 6
    // elements, one spare. A value that outgrows this between the calls fails with
    // ERROR_MORE_DATA.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegGetValueW(HKEY_LOCAL_MACHINE, kInstallationKey, name, RRF_RT_REG_SZ, nullptr, buffer.data(),
                          &bytes);
    if (status != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(status);
    }
    *text = buffer.data();
    return S_OK;
}

}  // namespace

bool IsRegisteredButGone(HRESULT connected) {
    if (connected != HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)) {
        return false;
    }
    const HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, kServiceRunningMutex);
    if (running) {
        // An open handle would keep the mutex's name alive, and a service starting later would
        // take itself for a second one.
        CloseHandle(running);
    }
    return !running;
}

// If the second value fails, plantFile is already filled in.
HRESULT ReadInstallation(Installation* installation) {
    HRESULT hr = ReadText(kPlantFileValue, &installation->plantFile);
    if (SUCCEEDED(hr)) {
        hr = ReadText(kLocalHostValue, &installation->localHost);
    }
    return hr;
}

}  // namespace ttmx::winrt
