// Test programs run in the multithreaded apartment, as the component's callers do.
#include <gtest/gtest.h>

#include "platform/win32.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = RUN_ALL_TESTS();
    if (SUCCEEDED(hr)) {
        CoUninitialize();
    }
    return result;
}
