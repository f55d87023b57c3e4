// GUID text forms, well-known identifiers and status code values, against the platform API.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

// Converts GUIDs to text and back, compares well-known identifiers with their text, and checks the
// numeric values of status codes and constants. This sample is the shared value: the formatting
// tests print it, the parsing tests must arrive at it, and the null-text test starts from it so
// that a missing write shows. Its first three fields are numbers and its last eight bytes print in
// array order, two before the final dash and six after it.
const GUID kSample = {0x27d3e6d4, 0x14fe, 0x4eeb, {0x9b, 0x66, 0xba, 0xd9, 0x71, 0xdd, 0xd5, 0x9d}};

// Gives an empty string when the conversion fails, which then differs from any braced text a test
// expects. The buffer of 40 has one place more than the text and its terminator need.
std::wstring TextOf(REFGUID guid) {
    wchar_t text[40];
    return StringFromGUID2(guid, text, 40) ? text : L"";
}

TEST(Guid, BracedFormIsUpperCaseHex) {
    wchar_t text[39];
    // The count includes the terminator: 32 digits, 4 dashes and 2 braces make 38, plus 1.
    EXPECT_EQ(StringFromGUID2(kSample, text, 39), 39);
    EXPECT_STREQ(text, L"{27D3E6D4-14FE-4EEB-9B66-BAD971DDD59D}");
    EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);  // no room for the terminator

    LPOLESTR allocated = nullptr;
    // The function allocates the text and the caller frees it with CoTaskMemFree. The assertion
    // stops the test before a null pointer is compared. The comparison also relies on the failed
    // call above having left the buffer as it was.
    ASSERT_EQ(StringFromCLSID(kSample, &allocated), S_OK);
    EXPECT_STREQ(allocated, text);
    CoTaskMemFree(allocated);
}

TEST(Guid, WellKnownInterfacesHaveTheirIdentifiers) {
    EXPECT_EQ(TextOf(GUID_NULL), L"{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(TextOf(IID_IUnknown), L"{00000000-0000-0000-C000-000000000046}");
    EXPECT_EQ(TextOf(IID_IClassFactory), L"{00000001-0000-0000-C000-000000000046}");
    EXPECT_EQ(TextOf(IID_IDispatch), L"{00020400-0000-0000-C000-000000000046}");
    EXPECT_EQ(TextOf(IID_IConnectionPointContainer), L"{B196B284-BAB4-101A-B69C-00AA00341D07}");
    EXPECT_EQ(TextOf(IID_IEnumConnectionPoints), L"{B196B285-BAB4-101A-B69C-00AA00341D07}");
    EXPECT_EQ(TextOf(IID_IConnectionPoint), L"{B196B286-BAB4-101A-B69C-00AA00341D07}");
    EXPECT_EQ(TextOf(IID_IEnumConnections), L"{B196B287-BAB4-101A-B69C-00AA00341D07}");
    EXPECT_EQ(TextOf(IID_ISupportErrorInfo), L"{DF0B3D60-548F-101B-8E65-08002B2BD119}");
    EXPECT_TRUE(IsEqualIID(IID_NULL, GUID_NULL));
    EXPECT_TRUE(kSample == kSample);
    EXPECT_TRUE(kSample != IID_IUnknown);
}

TEST(Guid, ParsingAcceptsEitherLetterCase) {
    // Starting from the null GUID means a parser that reports success without writing a result
    // fails the comparison.
    CLSID parsed = GUID_NULL;
    EXPECT_EQ(CLSIDFromString(L"{27d3e6d4-14fe-4eeb-9b66-bad971ddd59d}", &parsed), S_OK);
    EXPECT_TRUE(IsEqualCLSID(parsed, kSample));
    IID iid = GUID_NULL;
    EXPECT_EQ(IIDFromString(L"{27D3E6D4-14FE-4EEB-9B66-BAD971DDD59D}", &iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, kSample));
}

TEST(Guid, NoTextIsTheNullGuid) {
    // Here the start value is not null, so the test proves that the call writes the null GUID and
    // does not merely leave the output alone.
    CLSID clsid = kSample;
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_NULL));
    IID iid = kSample;
    EXPECT_EQ(IIDFromString(nullptr, &iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, IID_NULL));
}

TEST(Guid, MalformedTextIsRejected) {
    struct Case {
        const wchar_t* text;
        HRESULT iidResult;  // measured against the platform: the shape first, then the digits
    };
    // The first three texts have 37, 37 and 39 characters instead of 38, so IIDFromString rejects
    // their shape. The fourth loses a dash but gains a digit, which keeps the length at 38 and
    // moves the failure to the later check.
    const Case malformed[] = {
        {L"{27D3E6D4-14FE-4EEB-9B66-BAD971DDD59}", E_INVALIDARG},     // a digit short
        {L"{27D3E6D4-14FE-4EEB-9B66-BAD971DDD59D", E_INVALIDARG},     // no closing brace
        {L"{27D3E6D4-14FE-4EEB-9B66-BAD971DDD59D}x", E_INVALIDARG},   // trailing text
        {L"{27D3E6D4-14FE-4EEB-9B66BAD971DDD59D0}", CO_E_IIDSTRING},  // dash missing
        {L"{27D3E6D4-14FE-4EEB-9B66-BAD971DDD59G}", CO_E_IIDSTRING},  // not hex
    };
    for (const Case& c : malformed) {
        CLSID clsid;
        // CLSIDFromString reports one code for all these faults, so only the IID result needs a
        // column in the table.
        EXPECT_EQ(CLSIDFromString(c.text, &clsid), CO_E_CLASSSTRING) << c.text;
        IID iid;
        EXPECT_EQ(IIDFromString(c.text, &iid), c.iidResult) << c.text;
    }
}

TEST(StatusCodes, HaveTheirWindowsValues) {
    struct Case {
        // Wide enough for negative HRESULTs and for unsigned constants up to 0xFFFFFFFF, so both
        // kinds fit one table without narrowing.
        long long value;
        unsigned long expected;
    };
    // The macro rows show how codes are composed. Error 1444 is 0x5A4, and HRESULT_FROM_WIN32 adds
    // the failure bit and facility 7 to give 0x800705A4, while success stays 0. MAKE_HRESULT with
    // facility 4 and code 0x200 gives the same number as CONNECT_E_NOCONNECTION.
    const Case cases[] = {
        {S_OK, 0},
        {S_FALSE, 1},
        {E_NOTIMPL, 0x80004001},
        {E_NOINTERFACE, 0x80004002},
        {E_POINTER, 0x80004003},
        {E_FAIL, 0x80004005},
        {E_UNEXPECTED, 0x8000FFFF},
        {E_ACCESSDENIED, 0x80070005},
        {E_HANDLE, 0x80070006},
        {E_OUTOFMEMORY, 0x8007000E},
        {E_INVALIDARG, 0x80070057},
        {RPC_E_CHANGED_MODE, 0x80010106},
        {RPC_E_DISCONNECTED, 0x80010108},
        {CLASS_E_NOAGGREGATION, 0x80040110},
        {CLASS_E_CLASSNOTAVAILABLE, 0x80040111},
        {REGDB_E_CLASSNOTREG, 0x80040154},
        {CO_E_NOTINITIALIZED, 0x800401F0},
        {CO_E_CLASSSTRING, 0x800401F3},
        {CONNECT_E_NOCONNECTION, 0x80040200},
        {CONNECT_E_ADVISELIMIT, 0x80040201},
        {CONNECT_E_CANNOTCONNECT, 0x80040202},
        {DISP_E_MEMBERNOTFOUND, 0x80020003},
        {DISP_E_TYPEMISMATCH, 0x80020005},
        {DISP_E_UNKNOWNNAME, 0x80020006},
        {DISP_E_BADVARTYPE, 0x80020008},
        {DISP_E_EXCEPTION, 0x80020009},
        {DISP_E_BADINDEX, 0x8002000B},
        {DISP_E_ARRAYISLOCKED, 0x8002000D},
        {DISP_E_BADPARAMCOUNT, 0x8002000E},
        {DISP_E_PARAMNOTOPTIONAL, 0x8002000F},
        {TYPE_E_ELEMENTNOTFOUND, 0x8002802B},
        {TYPE_E_LIBNOTREGISTERED, 0x8002801D},
        {TYPE_E_CANTLOADLIBRARY, 0x80029C4A},
        {HRESULT_FROM_WIN32(ERROR_INVALID_THREAD_ID), 0x800705A4},
        {HRESULT_FROM_WIN32(ERROR_SUCCESS), 0},
        {MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x200), 0x80040200},
        {ERROR_INVALID_HANDLE, 6},
        {ERROR_NOT_ENOUGH_MEMORY, 8},
        {ERROR_BUFFER_OVERFLOW, 111},
        {ERROR_INVALID_THREAD_ID, 1444},
        {ERROR_INVALID_WINDOW_HANDLE, 1400},
        {ERROR_NOT_ENOUGH_QUOTA, 1816},
        {WAIT_TIMEOUT, 258},
        {WAIT_FAILED, 0xFFFFFFFF},
        {INFINITE, 0xFFFFFFFF},
        {STILL_ACTIVE, 259},
        {WM_QUIT, 0x12},
        {WM_USER, 0x400},
        {CLSCTX_ALL, 0x17},
        {CLSCTX_SERVER, 0x15},
        {LOCALE_INVARIANT, 0x7F},
    };
    for (const Case& c : cases) {
        // Where unsigned long has 64 bits, a negative HRESULT is sign-extended: E_FAIL becomes
        // 0xFFFFFFFF80004005. The mask brings it back to 0x80004005.
        EXPECT_EQ(static_cast<unsigned long>(c.value) & 0xFFFFFFFFul, c.expected) << std::hex << c.expected;
    }
    EXPECT_TRUE(FAILED(E_FAIL));
    // S_FALSE is 1 but still a success, because only the top bit marks failure. Code that compares
    // with S_OK would treat it differently.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(IS_ERROR(E_FAIL));
    EXPECT_FALSE(IS_ERROR(S_FALSE));
}

}  // namespace
