// BSTR allocation and lengths, against the platform API (our layer on Linux, OLE Automation on Windows).
#include <gtest/gtest.h>

#include <cwchar>

#include "platform/win32.h"

namespace {

// The four bytes before the characters hold the byte length.
DWORD StoredByteLength(BSTR text) {
    return reinterpret_cast<const DWORD*>(text)[-1];
}

TEST(Bstr, LengthsArePrefixedAndTheStringIsTerminated) {
    struct Case {
        const wchar_t* chars;
        UINT length;
    };
    const Case cases[] = {{L"", 0}, {L"abc", 3}, {L"a\0b", 3}, {L"Server::Tag", 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        BSTR text = SysAllocStringLen(c.chars, c.length);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(SysStringLen(text), c.length);
        EXPECT_EQ(SysStringByteLen(text), c.length * sizeof(OLECHAR));
        EXPECT_EQ(StoredByteLength(text), c.length * sizeof(OLECHAR));
        EXPECT_EQ(std::wmemcmp(text, c.chars, c.length), 0);
        EXPECT_EQ(text[c.length], L'\0');
        SysFreeString(text);
    }
}

TEST(Bstr, NullIsTheEmptyString) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);  // does nothing

    BSTR empty = SysAllocString(L"");
    ASSERT_NE(empty, nullptr);  // an empty string is not a null one
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

TEST(Bstr, AllocatingWithoutSourceGivesATerminatedStringOfTheLength) {
    BSTR text = SysAllocStringLen(nullptr, 5);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 5u);
    EXPECT_EQ(text[5], L'\0');
    SysFreeString(text);
}

TEST(Bstr, SysAllocStringStopsAtTheFirstNull) {
    BSTR text = SysAllocString(L"ab\0cd");
    EXPECT_EQ(SysStringLen(text), 2u);
    SysFreeString(text);
}

TEST(Bstr, ReallocationMayCopyFromTheOldString) {
    BSTR text = SysAllocString(L"prefix::tag");
    ASSERT_TRUE(SysReAllocString(&text, text + 8));  // the source lies inside the old string
    EXPECT_STREQ(text, L"tag");
    EXPECT_EQ(SysStringLen(text), 3u);

    ASSERT_TRUE(SysReAllocStringLen(&text, L"abcdef", 4));
    EXPECT_EQ(SysStringLen(text), 4u);
    EXPECT_STREQ(text, L"abcd");
    SysFreeString(text);

    BSTR fresh = nullptr;
    ASSERT_TRUE(SysReAllocString(&fresh, L"new"));  // a null string can be reallocated
    EXPECT_STREQ(fresh, L"new");
    SysFreeString(fresh);
}

}  // namespace
