// GUID constants, task memory and the registry string form of GUIDs.
#include <cstdlib>
#include <cwchar>

#include "platform/linux/winapi.h"

const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// Copies of GUID_NULL must stay below it, because objects in one source file are initialized from
// top to bottom.
const IID IID_NULL = GUID_NULL;
const CLSID CLSID_NULL = GUID_NULL;

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnectionPoints = {
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnections = {
    0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

namespace {

// Two braces, four hyphens and 32 hexadecimal digits. Buffers need one character more.
constexpr int kBracedChars = 38;  // without terminator

// Writes exactly `digits` characters, highest first, with leading zeros: 0x46 with four digits
// gives 0046. `out` is left behind the last one, and no terminator is written.
void PutHex(wchar_t*& out, unsigned long value, int digits) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        *out++ = kDigits[(value >> shift) & 0xF];
    }
}

// Takes exactly `digits` characters in either case. The terminator is not a digit, so a text that
// is too short fails here without being read past its end. With at most eight digits the value
// fits 32 bits.
bool ReadHex(const wchar_t*& in, int digits, unsigned long& value) {
    value = 0;
    for (int i = 0; i < digits; ++i, ++in) {
        wchar_t c = *in;
        int digit = c >= L'0' && c <= L'9'   ? c - L'0'
                    : c >= L'a' && c <= L'f' ? c - L'a' + 10
                    : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                             : -1;
        if (digit < 0) {
            return false;
        }
        value = (value << 4) | static_cast<unsigned long>(digit);
    }
    return true;
}

// Steps forward even on a mismatch, possibly past the terminator, so the caller must give up on
// false and not read `in` again.
bool Expect(const wchar_t*& in, wchar_t c) {
    return *in++ == c;
}

// Works on a local result and copies it out at the very end, so a malformed text leaves `guid`
// unchanged.
bool ParseBraced(LPCOLESTR text, GUID& guid) {
    const wchar_t* in = text;
    unsigned long value = 0;
    GUID result{};
    if (!Expect(in, L'{') || !ReadHex(in, 8, value)) {
        return false;
    }
    result.Data1 = static_cast<DWORD>(value);
    if (!Expect(in, L'-') || !ReadHex(in, 4, value)) {
        return false;
    }
    result.Data2 = static_cast<WORD>(value);
    if (!Expect(in, L'-') || !ReadHex(in, 4, value)) {
        return false;
    }
    result.Data3 = static_cast<WORD>(value);
    if (!Expect(in, L'-')) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        // The fourth group is two bytes long and the last one six, so a hyphen stands before byte
        // 2 of Data4. StringFromGUID2 writes it at the same place.
        if (i == 2 && !Expect(in, L'-')) {
            return false;
        }
        if (!ReadHex(in, 2, value)) {
            return false;
        }
        result.Data4[i] = static_cast<BYTE>(value);
    }
    // The text must end right after the brace; trailing characters make it invalid.
    if (!Expect(in, L'}') || *in != L'\0') {
        return false;
    }
    guid = result;
    return true;
}

// On success the caller owns the string and releases it with CoTaskMemFree. If the allocation
// fails, *text is null.
HRESULT AllocBraced(REFGUID guid, LPOLESTR* text) {
    if (!text) {
        return E_INVALIDARG;
    }
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc((kBracedChars + 1) * sizeof(OLECHAR)));
    if (!*text) {
        return E_OUTOFMEMORY;
    }
    // Cannot fail here, as the buffer has exactly the size it asks for.
    StringFromGUID2(guid, *text, kBracedChars + 1);
    return S_OK;
}

}  // namespace

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
    // malloc may return null for a size of 0, which a caller would take for lack of memory, so at
    // least one byte is requested.
    return std::malloc(cb ? cb : 1);
}
LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    return std::realloc(pv, cb ? cb : 1);
}
void WINAPI CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

// Returns the characters written including the terminator, 39, or 0 without touching the buffer if
// it is too small. IID_IDispatch comes out as {00020400-0000-0000-C000-000000000046}: Data4 is
// written byte by byte, the other fields as whole numbers.
int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    if (!lpsz || cchMax < kBracedChars + 1) {
        return 0;
    }
    wchar_t* out = lpsz;
    *out++ = L'{';
    PutHex(out, rguid.Data1, 8);
    *out++ = L'-';
    PutHex(out, rguid.Data2, 4);
    *out++ = L'-';
    PutHex(out, rguid.Data3, 4);
    *out++ = L'-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2) {
            *out++ = L'-';
        }
        PutHex(out, rguid.Data4[i], 2);
    }
    *out++ = L'}';
    *out = L'\0';
    return kBracedChars + 1;
}

HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    return AllocBraced(rclsid, lplpsz);
}
HRESULT WINAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) {
    return AllocBraced(rclsid, lplpsz);
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) {
        return E_INVALIDARG;
    }
    if (!lpsz) {
        *pclsid = CLSID_NULL;  // as the platform does: no text names the null class
        return S_OK;
    }
    // The first character decides: a brace means the string form, anything else is looked up as a
    // program name.
    if (lpsz[0] == L'{') {
        return ParseBraced(lpsz, *pclsid) ? S_OK : CO_E_CLASSSTRING;
    }
    return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (!lpiid) {
        return E_INVALIDARG;
    }
    if (!lpsz) {
        *lpiid = IID_NULL;
        return S_OK;
    }
    // A wrong length or missing braces is a bad argument; a text of the right shape with a wrong
    // character inside gets CO_E_IIDSTRING from the parse below. The length is tested first, which
    // keeps the index of the closing brace within the text.
    if (std::wcslen(lpsz) != kBracedChars || lpsz[0] != L'{' || lpsz[kBracedChars - 1] != L'}') {
        return E_INVALIDARG;
    }
    return ParseBraced(lpsz, *lpiid) ? S_OK : CO_E_IIDSTRING;
}
