// Computer name and the debug-output channel, against the platform API.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "platform/win32.h"
#include "tests/support/trace_capture.h"

namespace {

TEST(ComputerName, TooSmallABufferReportsTheSizeNeeded) {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    // One character has room for the terminator only, so any name is too long.
    DWORD size = 1;
    SetLastError(0);
    EXPECT_FALSE(GetComputerNameW(name, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    DWORD needed = size;
    EXPECT_GE(needed, 2u);

    // The size is both input and output. The failed call overwrote it, so the real capacity has to
    // be set again.
    size = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    // On success the terminator is not counted: a name of 8 characters gives size 8 and needed 9.
    EXPECT_EQ(size + 1, needed);  // the size needed counts the terminator
    EXPECT_EQ(std::wstring(name).size(), size);
    EXPECT_LE(size, static_cast<DWORD>(MAX_COMPUTERNAME_LENGTH));
    for (DWORD i = 0; i < size; ++i) {
        EXPECT_FALSE(std::iswlower(static_cast<wint_t>(name[i]))) << name;
    }
}

TEST(DebugOutput, EveryCallIsOneLineExactlyAsWritten) {
    ttmx::test::TraceCapture capture;
    OutputDebugStringW(L"first line\n");
    OutputDebugStringW(L"no line end");
    // The per cent sign would show text being treated as a format string, and the accented letters
    // would show a lossy conversion.
    OutputDebugStringW(L"caf\u00e9 \u00c0 100%");
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"first line\n");
    EXPECT_EQ(lines[1], L"no line end");
    EXPECT_EQ(lines[2], L"caf\u00e9 \u00c0 100%");
}

}  // namespace
