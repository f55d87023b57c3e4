/*
 * Checks the string holder state by state: null against empty, copies, moves, raw ownership,
 * appending, and what remains after a failed allocation. Ownership is checked by comparing raw
 * BSTR pointers, since equal characters alone would not tell a copy from a handover. The
 * out-of-memory tests build their source strings first and only then create the guard that makes
 * allocations fail on this thread.
 */
#include "comkit/bstr.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <utility>

namespace comkit {
namespace {

using fault_injection::ScopedStringAllocationFailure;

// Has no terminating null, so it must be passed with its length of 3; code that looks for a
// terminator would stop after the first character.
const wchar_t kWithNull[] = {L'a', L'\0', L'b'};

TEST(CComBSTRTest, NullAndEmptyAreDifferentStatesOfLengthZero) {
    struct Case {
        const char* name;
        CComBSTR value;
        bool isNull;
    };
    // Whether the text pointer is null decides the state, not the length: length 0 with L"abc"
    // still allocates an empty string. The default view ends up empty too, because the constructor
    // replaces its null data.
    Case cases[] = {
        {"default", CComBSTR(), true},
        {"nullptr", CComBSTR(nullptr), true},
        {"null text", CComBSTR(static_cast<const wchar_t*>(nullptr)), true},
        {"length 0, null text", CComBSTR(0u, nullptr), true},
        {"empty text", CComBSTR(L""), false},
        {"length 0, empty text", CComBSTR(0u, L"abc"), false},
        {"empty view", CComBSTR(std::wstring_view()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.IsNull(), c.isNull);
        EXPECT_EQ(c.value.Get() == nullptr, c.isNull);
        EXPECT_EQ(c.value.Length(), 0u);
        EXPECT_TRUE(c.value.IsEmpty());
        EXPECT_EQ(c.value.View(), L"");
    }
}

TEST(CComBSTRTest, LengthConstructorKeepsEmbeddedNulls) {
    CComBSTR text(3u, kWithNull);
    EXPECT_EQ(text.Length(), 3u);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(text.View(), std::wstring_view(kWithNull, 3));
    // Only 2 of the 3 characters are taken, so the length wins over the terminator.
    CComBSTR prefix(2u, L"xyz");
    EXPECT_EQ(prefix.View(), L"xy");
    // Not empty, whatever its first character.
    EXPECT_FALSE(text.IsEmpty());
    EXPECT_FALSE(prefix.IsEmpty());
    // The first character is a null here, so IsEmpty has to fall back on the stored length, which
    // is 2.
    EXPECT_FALSE(CComBSTR(2u, L"\0x").IsEmpty());
}

TEST(CComBSTRTest, CopiesKeepTheStateAndTheCharactersInAStringOfTheirOwn) {
    CComBSTR text(3u, kWithNull);
    CComBSTR copy(text);
    // Different pointers show that each holder has its own string; a shared one would be freed
    // twice.
    EXPECT_NE(copy.Get(), text.Get());
    EXPECT_EQ(copy.View(), text.View());

    CComBSTR empty(L"");
    CComBSTR emptyCopy(empty);
    EXPECT_FALSE(emptyCopy.IsNull());
    CComBSTR null;
    CComBSTR nullCopy(null);
    EXPECT_TRUE(nullCopy.IsNull());

    CComBSTR assigned(L"old");
    assigned = text;
    EXPECT_EQ(assigned.View(), text.View());
    // Assigning a null holder allocates nothing; it frees the old string and leaves null, not
    // empty.
    assigned = null;
    EXPECT_TRUE(assigned.IsNull());
    assigned = L"text";
    EXPECT_EQ(assigned.View(), L"text");
}

TEST(CComBSTRTest, MoveHandsOverTheSameString) {
    CComBSTR text(L"moved");
    // Kept to show that both the move constructor and the move assignment pass on this very
    // pointer instead of copying the characters.
    BSTR raw = text.Get();
    CComBSTR moved(std::move(text));
    EXPECT_EQ(moved.Get(), raw);
    EXPECT_TRUE(text.IsNull());
    CComBSTR target(L"old");
    target = std::move(moved);
    EXPECT_EQ(target.Get(), raw);
    EXPECT_TRUE(moved.IsNull());
}

TEST(CComBSTRTest, PutFreesFirstAndTakesTheStringWritten) {
    CComBSTR text(L"old");
    // The slot is the address of the holder's own member, so whatever is written through it
    // belongs to the holder and is freed with it.
    BSTR* slot = text.put();
    EXPECT_EQ(*slot, nullptr);
    EXPECT_TRUE(text.IsNull());
    *slot = SysAllocString(L"new");
    EXPECT_EQ(text.View(), L"new");
}

TEST(CComBSTRTest, AttachDetachAndEmpty) {
    CComBSTR text(L"old");
    BSTR fresh = SysAllocString(L"fresh");
    text.Attach(fresh);
    EXPECT_EQ(text.Get(), fresh);
    text.Attach(fresh);  // the same string again: kept, not freed
    EXPECT_EQ(text.View(), L"fresh");
    BSTR out = text.Detach();
    EXPECT_EQ(out, fresh);
    EXPECT_TRUE(text.IsNull());
    // After Detach the holder no longer frees the string, so the test must.
    SysFreeString(out);
    text = L"again";
    text.Empty();
    EXPECT_TRUE(text.IsNull());
}

TEST(CComBSTRTest, AppendJoinsTextAndLeavesNullAloneForNothingToAdd) {
    CComBSTR text;
    EXPECT_EQ(text.Append(nullptr), S_OK);
    EXPECT_EQ(text.Append(L"", 0), S_OK);
    EXPECT_TRUE(text.IsNull());

    EXPECT_EQ(text.Append(L"ab"), S_OK);
    // Takes only "cd" from the four characters, giving "abcd".
    EXPECT_EQ(text.Append(L"cdef", 2), S_OK);
    EXPECT_EQ(text.View(), L"abcd");

    BSTR withNull = SysAllocStringLen(kWithNull, 3);
    EXPECT_EQ(text.AppendBSTR(withNull), S_OK);
    SysFreeString(withNull);
    // The 4 characters held plus all 3 of the BSTR, including the null in the middle, make 7.
    EXPECT_EQ(text.Length(), 7u);
    EXPECT_EQ(text.View(), std::wstring_view(L"abcda\0b", 7));

    // Source and target are the same buffer here, so the old string must stay alive until both
    // halves are copied.
    CComBSTR self(L"xy");
    EXPECT_EQ(self.Append(self), S_OK);
    EXPECT_EQ(self.View(), L"xyxy");
    // The joined string has 2 + 2 characters, so its terminator sits at index 4.
    EXPECT_EQ(self.Get()[4], L'\0');
}

TEST(CComBSTRTest, CopyToGivesACopyOfTheSameState) {
    EXPECT_EQ(CComBSTR(L"x").CopyTo(nullptr), E_POINTER);

    BSTR out = SysAllocString(L"not freed by CopyTo");
    // CopyTo overwrites out without freeing it, so this second pointer is needed to release the
    // string afterwards.
    BSTR untouched = out;
    EXPECT_EQ(CComBSTR().CopyTo(&out), S_OK);
    EXPECT_EQ(out, nullptr);
    SysFreeString(untouched);

    CComBSTR empty(L"");
    ASSERT_EQ(empty.CopyTo(&out), S_OK);
    ASSERT_NE(out, nullptr);
    // The caller gets a string of its own even when there are no characters to copy, and frees it
    // separately.
    EXPECT_NE(out, empty.Get());
    EXPECT_EQ(SysStringLen(out), 0u);
    SysFreeString(out);

    CComBSTR text(3u, kWithNull);
    ASSERT_EQ(text.CopyTo(&out), S_OK);
    EXPECT_EQ(std::wstring_view(out, SysStringLen(out)), text.View());
    SysFreeString(out);
}

TEST(CComBSTRTest, AssignmentsAndMakeEmpty) {
    CComBSTR text(L"old");
    EXPECT_EQ(text.AssignCopy(L"new"), S_OK);
    EXPECT_EQ(text.View(), L"new");
    EXPECT_EQ(text.AssignCopy(nullptr), S_OK);
    EXPECT_TRUE(text.IsNull());

    BSTR withNull = SysAllocStringLen(kWithNull, 3);
    EXPECT_EQ(text.AssignBSTR(withNull), S_OK);
    // AssignBSTR copies rather than takes over, so the test still owns withNull and frees it
    // below.
    EXPECT_NE(text.Get(), withNull);
    EXPECT_EQ(text.Length(), 3u);
    SysFreeString(withNull);

    EXPECT_EQ(text.MakeEmpty(), S_OK);
    EXPECT_FALSE(text.IsNull());
    EXPECT_EQ(text.Length(), 0u);
}

TEST(CComBSTRTest, EveryFailedAllocationIsReportedAndKeepsTheOldString) {
    struct Case {
        const char* name;
        std::function<HRESULT(CComBSTR&, BSTR other)> call;
    };
    // Each entry needs exactly one allocation, which is why a single injected failure is enough to
    // make it fail. Calls with null text do not belong here, as they succeed without allocating.
    const Case cases[] = {
        {"AssignCopy", [](CComBSTR& s, BSTR) { return s.AssignCopy(L"other"); }},
        {"AssignCopy of empty text", [](CComBSTR& s, BSTR) { return s.AssignCopy(L""); }},
        {"AssignBSTR", [](CComBSTR& s, BSTR other) { return s.AssignBSTR(other); }},
        {"MakeEmpty", [](CComBSTR& s, BSTR) { return s.MakeEmpty(); }},
        {"Append", [](CComBSTR& s, BSTR) { return s.Append(L"more"); }},
        {"Append with length", [](CComBSTR& s, BSTR) { return s.Append(L"more", 2); }},
        {"AppendBSTR", [](CComBSTR& s, BSTR other) { return s.AppendBSTR(other); }},
    };
    // Built before any guard exists, so making it does not use up an injected failure.
    CComBSTR other(L"other");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CComBSTR text(L"kept");
        BSTR before = text.Get();
        HRESULT hr;
        {
            // The inner block ends the guard before the checks, so the repeated call below
            // allocates normally.
            ScopedStringAllocationFailure failing(1);
            hr = c.call(text, other);
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        // The same pointer, not just the same text, shows that the old string was never replaced.
        EXPECT_EQ(text.Get(), before);
        EXPECT_EQ(text.View(), L"kept");
        // Without the failure the same call succeeds.
        EXPECT_EQ(c.call(text, other), S_OK);
    }
}

TEST(CComBSTRTest, FailedCopyToLeavesTheOutArgumentNull) {
    CComBSTR text(L"text");
    BSTR out = nullptr;
    ScopedStringAllocationFailure failing(1);
    EXPECT_EQ(text.CopyTo(&out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
}

TEST(CComBSTRTest, ConstructorsThrowWhenTheCopyCannotBeMade) {
    CComBSTR source(L"source");
    // One failure for each of the four throwing expressions below: from text, from empty text, by
    // copy, and by assignment. Adding another allocating case means raising this count.
    ScopedStringAllocationFailure failing(4);
    EXPECT_THROW(CComBSTR(L"text"), std::bad_alloc);
    EXPECT_THROW(CComBSTR(L""), std::bad_alloc);
    EXPECT_THROW(CComBSTR copy(source), std::bad_alloc);
    // Default construction allocates nothing, so the fourth failure is left for the assignment.
    CComBSTR target;
    EXPECT_THROW(target = source, std::bad_alloc);
    EXPECT_TRUE(target.IsNull());
    // Null needs no allocation.
    EXPECT_NO_THROW(CComBSTR(static_cast<const wchar_t*>(nullptr)));
}

TEST(CComBSTRTest, EqualityComparesCharactersWithNullEqualToEmpty) {
    EXPECT_TRUE(CComBSTR(L"abc") == CComBSTR(L"abc"));
    EXPECT_FALSE(CComBSTR(L"abc") == CComBSTR(L"abd"));
    // Three characters against one: the comparison goes on past the embedded null.
    EXPECT_FALSE(CComBSTR(3u, kWithNull) == CComBSTR(L"a"));
    EXPECT_TRUE(CComBSTR() == CComBSTR(L""));
    EXPECT_TRUE(CComBSTR(L"abc") == L"abc");
    // A null pointer on the right is read as empty text, so it equals a null holder.
    EXPECT_TRUE(CComBSTR() == static_cast<const wchar_t*>(nullptr));
    EXPECT_FALSE(CComBSTR(L"abc") == L"ab");
}

}  // namespace
}  // namespace comkit
