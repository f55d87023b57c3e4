// Bounded wide formatting with Microsoft semantics, against the platform's C runtime.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cwchar>
#include <string>

#include "platform/win32.h"

namespace {

// Checks the bounded wide formatting functions: argument conversions first, then what happens at
// the end of the buffer. Format renders into a buffer of this size and returns a string, so a
// conversion test is one comparison with a literal. The truncation tests call _snwprintf_s
// themselves because they need its return value and the raw buffer. With _TRUNCATE, text that does
// not fit is cut, terminated and reported as -1.
constexpr std::size_t kLine = 256;  // the system's trace line buffer

// Arguments pass unchecked through the ellipsis, so their types must match the format. Output over
// 255 characters fails the test but still returns the cut text.
std::wstring Format(const wchar_t* format, ...) {
    wchar_t buffer[kLine];
    va_list args;
    va_start(args, format);
    int written = _vsnwprintf_s(buffer, kLine, _TRUNCATE, format, args);
    va_end(args);
    EXPECT_GE(written, 0) << "truncated: " << buffer;
    return buffer;
}

TEST(Format, StringsAndCharactersFollowTheWideConvention) {
    EXPECT_EQ(Format(L"[%s]", L"wide"), L"[wide]");
    EXPECT_EQ(Format(L"[%ls]", L"wide"), L"[wide]");
    EXPECT_EQ(Format(L"[%hs]", "narrow"), L"[narrow]");
    EXPECT_EQ(Format(L"[%S]", "narrow"), L"[narrow]");
    EXPECT_EQ(Format(L"[%c%c]", L'W', L'x'), L"[Wx]");
    EXPECT_EQ(Format(L"[%hc]", 'n'), L"[n]");
    EXPECT_EQ(Format(L"[%-6s|%6s]", L"ab", L"cd"), L"[ab    |    cd]");
    EXPECT_EQ(Format(L"[%.3s]", L"abcdef"), L"[abc]");
    EXPECT_EQ(Format(L"[%05s|%-05s|%03c]", L"ab", L"cd", L'x'), L"[000ab|cd   |00x]");  // 0 pads text too
    // The casts pass null pointers of the type that the specifier reads.
    EXPECT_EQ(Format(L"[%s|%hs]", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)),
              L"[(null)|(null)]");
    EXPECT_EQ(Format(L"100%%"), L"100%");
}

TEST(Format, IntegersFollowTheWindowsSizes) {
    // LONG and DWORD keep the arguments at 32 bits even where the compiler's own long has 64.
    LONG negative = -42;
    DWORD large = 4000000000u;
    EXPECT_EQ(Format(L"%d %i", -7, 12), L"-7 12");
    EXPECT_EQ(Format(L"%ld %lu", negative, large), L"-42 4000000000");  // long is 32 bits
    EXPECT_EQ(Format(L"%u", 3000000000u), L"3000000000");
    EXPECT_EQ(Format(L"%x %X", 0xbeefu, 0xbeefu), L"beef BEEF");
    EXPECT_EQ(Format(L"%08x", 0x1f2u), L"000001f2");
    // The precision asks for eight digits and the prefix comes on top, giving ten characters. Zero
    // gets no prefix.
    EXPECT_EQ(Format(L"%#8.8x", 0x80004005u), L"0x80004005");
    EXPECT_EQ(Format(L"%#8.8x", 0u), L"00000000");
    EXPECT_EQ(Format(L"%#x", 0x1fu), L"0x1f");
    // The sign takes one of the five places, hence -0042.
    EXPECT_EQ(Format(L"%5d|%-5d|%05d", 42, 42, -42), L"   42|42   |-0042");
    EXPECT_EQ(Format(L"%+d", 5), L"+5");
    EXPECT_EQ(Format(L"%I64d", -9000000000LL), L"-9000000000");
    EXPECT_EQ(Format(L"%lld", 9000000000LL), L"9000000000");
    EXPECT_EQ(Format(L"%*d", 4, 7), L"   7");
    // The h size keeps 16 bits: 65535 is 0xFFFF, which reads as -1 when signed.
    EXPECT_EQ(Format(L"%hd", 65535), L"-1");
}

TEST(Format, PointersAreUpperCaseHexOfPointerWidth) {
    // With 8-byte pointers this is 16 - 4 = 12 zeros, then the four digits of BEEF.
    std::wstring expected(2 * sizeof(void*) - 4, L'0');
    expected += L"BEEF";
    EXPECT_EQ(Format(L"%p", reinterpret_cast<void*>(0xbeef)), expected);
    EXPECT_EQ(Format(L"%#p", reinterpret_cast<void*>(0xbeef)), L"0X" + expected);
}

TEST(Format, FloatingPoint) {
    EXPECT_EQ(Format(L"%.2f %g", 3.14159, 0.5), L"3.14 0.5");
}

TEST(Format, LongOutputIsCutToTheBufferAndTerminated) {
    std::wstring longText(300, L'a');
    wchar_t buffer[kLine];
    // The filler makes places that were never written recognisable.
    std::wmemset(buffer, L'#', kLine);
    EXPECT_EQ(_snwprintf_s(buffer, kLine, _TRUNCATE, L"%s", longText.c_str()), -1);
    EXPECT_EQ(std::wcslen(buffer), kLine - 1);
    EXPECT_EQ(buffer[kLine - 2], L'a');

    // The longest text that fits: 255 characters plus the terminator, which the returned count
    // leaves out.
    std::wstring fits(kLine - 1, L'b');
    EXPECT_EQ(_snwprintf_s(buffer, kLine, _TRUNCATE, L"%s", fits.c_str()), static_cast<int>(kLine - 1));
    EXPECT_EQ(std::wstring(buffer), fits);
}

TEST(Format, ACountBelowTheBufferLimitsTheOutput) {
    wchar_t buffer[16];
    // The count excludes the terminator: five characters are kept, and the cut is reported
    // although the buffer has room for more.
    EXPECT_EQ(_snwprintf_s(buffer, 16, 5, L"%s", L"abcdefgh"), -1);
    EXPECT_STREQ(buffer, L"abcde");
    EXPECT_EQ(_snwprintf_s(buffer, 16, 5, L"%s", L"abc"), 3);
    EXPECT_STREQ(buffer, L"abc");
    EXPECT_EQ(_snwprintf_s(buffer, _TRUNCATE, L"%d", 12345), 5);  // the array form
    EXPECT_STREQ(buffer, L"12345");
}

}  // namespace
