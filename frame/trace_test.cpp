/*
 * Sends formatted lines through TraceMessage while a TraceCapture is in scope, then compares what
 * the capture holds with the expected text. The cases cover whole lines, the two hexadecimal
 * styles for result codes, the cut at the buffer's limit, and two threads tracing at once. Each
 * capture is created before the first traced line, and in the threaded case it is read after both
 * threads have been joined.
 */
#include "frame/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/trace_capture.h"

namespace ttmx {
namespace {

using test::TraceCapture;

constexpr const wchar_t* kCoreLine = L"%s - CLtoMxBase::GetInterfaceForServer() ERROR: can't use the prefix '%s'!\n";
// The arguments must follow the fields in order and type: two wide strings, a signed number, then
// an unsigned result code. This form ends in \r\n where the other two end in \n, and the
// comparison covers that difference.
constexpr const wchar_t* kObjectLine = L"%s %s %d CTTMx::ReadTagData() GetInterfaceForServer() hr = %#8.8x\r\n";
constexpr const wchar_t* kCoreCodeLine = L"%s - CServerEntryMx::ReleaseProxy() WARNING: IGenProxyUnk->Unadvise failed with hr=0x%08x\n";

TEST(TraceMessage, WritesBothLineFormsExactly) {
    TraceCapture capture;
    TraceMessage(kCoreLine, L"TTMx", L"Plant7::");
    TraceMessage(kObjectLine, L"TTMx", L"QvTTMx", 74, 0x80004005u);
    TraceMessage(kCoreCodeLine, L"TTMx", 0x80004005u);
    std::vector<std::wstring> expected = {
        L"TTMx - CLtoMxBase::GetInterfaceForServer() ERROR: can't use the prefix 'Plant7::'!\n",
        L"TTMx QvTTMx 74 CTTMx::ReadTagData() GetInterfaceForServer() hr = 0x80004005\r\n",
        L"TTMx - CServerEntryMx::ReleaseProxy() WARNING: IGenProxyUnk->Unadvise failed with hr=0x80004005\n",
    };
    EXPECT_EQ(capture.Lines(), expected);
}

// The precision of 8 in the first form counts digits without the 0x, so code 1 gives ten
// characters and overruns the field width of 8. The second form has 0x as literal text, so it
// appears for zero too.
TEST(TraceMessage, ResultCodeFieldsOfBothForms) {
    struct Case {
        unsigned code;
        const wchar_t* objectForm;  // %#8.8x
        const wchar_t* coreForm;    // 0x%08x
    };
    const Case cases[] = {
        {0x80004005u, L"0x80004005", L"0x80004005"},
        {0x8007000Eu, L"0x8007000e", L"0x8007000e"},
        {0x00000001u, L"0x00000001", L"0x00000001"},
        {0u, L"00000000", L"0x00000000"},  // the alternate form adds no 0x to zero
    };
    for (const Case& c : cases) {
        // A new capture for every case keeps earlier lines out, so the line under test is at index
        // 0.
        TraceCapture capture;
        TraceMessage(L"%#8.8x|0x%08x", c.code, c.code);
        ASSERT_EQ(capture.Lines().size(), 1u);
        EXPECT_EQ(capture.Lines()[0], std::wstring(c.objectForm) + L"|" + c.coreForm) << std::hex << c.code;
    }
}

TEST(TraceMessage, CutsAfter255CharactersAndKeepsExactly255Whole) {
    const std::wstring name49(49, L'N');
    // Core form with a 49-character name: the whole name comes out.
    const std::wstring prefix255 = std::wstring(255 - 2, L'p');  // "%s\n" with 253 characters + "!\n"
    const std::wstring over = std::wstring(300, L'x');
    TraceCapture capture;
    TraceMessage(L"%s - %s!\n", name49.c_str(), L"Plant7::");
    TraceMessage(L"%s!\n", prefix255.c_str());
    TraceMessage(L"%s - %s\n", name49.c_str(), over.c_str());
    auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], name49 + L" - Plant7::!\n");
    EXPECT_EQ(lines[1].size(), 255u);
    EXPECT_EQ(lines[1], prefix255 + L"!\n");
    // The untruncated text has 49 + 3 + 300 + 1 = 353 characters. The first 255 are the name, the
    // separator and 203 of the 300 x characters.
    const std::wstring full = name49 + L" - " + over + L"\n";
    EXPECT_EQ(lines[2], full.substr(0, 255));  // the cut line loses its line end
}

TEST(TraceMessage, LinesOfTwoThreadsNeverMix) {
    // Each text is 30 + 150 + 1 = 181 characters, below the 255 limit, so truncation cannot cause
    // a mismatch.
    const std::wstring a = L"TTMx - CLtoMxBase::A() ERROR: " + std::wstring(150, L'a') + L"\n";
    const std::wstring b = L"TTMx - CLtoMxBase::B() ERROR: " + std::wstring(150, L'b') + L"\n";
    constexpr int kLinesPerThread = 200;
    TraceCapture capture;
    std::thread first([&] {
        for (int i = 0; i < kLinesPerThread; ++i) TraceMessage(L"%s", a.c_str());
    });
    std::thread second([&] {
        for (int i = 0; i < kLinesPerThread; ++i) TraceMessage(L"%s", b.c_str());
    });
    first.join();
    second.join();
    int countA = 0, countB = 0;
    // The order in which the threads' lines arrive is left open. A line made of pieces of both
    // would equal neither text and fail here, while a lost line shows up in the counts below.
    for (const std::wstring& line : capture.Lines()) {
        if (line == a) {
            ++countA;
        } else if (line == b) {
            ++countB;
        } else {
            ADD_FAILURE() << "mixed or foreign line of length " << line.size();
        }
    }
    EXPECT_EQ(countA, kLinesPerThread);
    EXPECT_EQ(countB, kLinesPerThread);
}

}  // namespace
}  // namespace ttmx
