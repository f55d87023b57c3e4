// Cost of the platform calls on the system's hot paths: prefix comparison, the posted-message
// hand-over between threads, waits on signalled events, critical sections and table arrays.
#include <benchmark/benchmark.h>

#include <thread>

#include "platform/win32.h"

namespace {

void BM_ComparePrefixes(benchmark::State& state) {
    for (auto _ : state) {
        int result = CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, L"Plant7::", -1, L"PLANT7::", -1);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ComparePrefixes);

// One message to a thread that answers by setting the event passed along: post, wake, answer.
void BM_PostedMessageRoundTrip(benchmark::State& state) {
    HANDLE queueReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD receiverId = 0;
    std::thread receiver([&] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        receiverId = GetCurrentThreadId();
        SetEvent(queueReady);
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            SetEvent(reinterpret_cast<HANDLE>(msg.lParam));
        }
    });
    WaitForSingleObject(queueReady, INFINITE);
    for (auto _ : state) {
        PostThreadMessageW(receiverId, WM_USER, 0, reinterpret_cast<LPARAM>(answered));
        WaitForSingleObject(answered, INFINITE);
    }
    PostThreadMessageW(receiverId, WM_QUIT, 0, 0);
    receiver.join();
    CloseHandle(answered);
    CloseHandle(queueReady);
}
BENCHMARK(BM_PostedMessageRoundTrip);

void BM_WaitOnSignalledEvent(benchmark::State& state) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(WaitForSingleObject(event, 0));
    }
    CloseHandle(event);
}
BENCHMARK(BM_WaitOnSignalledEvent);

void BM_CriticalSection(benchmark::State& state) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    for (auto _ : state) {
        EnterCriticalSection(&section);
        LeaveCriticalSection(&section);
    }
    DeleteCriticalSection(&section);
}
BENCHMARK(BM_CriticalSection);

// A 2-column table of 64 rows of strings, as tag properties come back.
void BM_StringTable(benchmark::State& state) {
    BSTR text = SysAllocString(L"Motor1.Speed");
    for (auto _ : state) {
        SAFEARRAYBOUND bounds[2] = {{2, 0}, {64, 0}};
        SAFEARRAY* table = SafeArrayCreate(VT_BSTR, 2, bounds);
        for (LONG row = 0; row < 64; ++row) {
            for (LONG column = 0; column < 2; ++column) {
                LONG indices[2] = {column, row};
                SafeArrayPutElement(table, indices, text);
            }
        }
        SafeArrayDestroy(table);
    }
    SysFreeString(text);
}
BENCHMARK(BM_StringTable);

}  // namespace
