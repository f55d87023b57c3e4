// System information, string comparison and the debug-output channel.
#pragma once

#include "platform/linux/win_types.h"

// The NetBIOS form of the host name: upper-case, at most MAX_COMPUTERNAME_LENGTH characters.
// *nSize is the buffer's size in characters on entry and the name's length (without terminator)
// on success; a buffer too small fails with ERROR_BUFFER_OVERFLOW and *nSize set to the size
// needed, terminator included.
#define MAX_COMPUTERNAME_LENGTH 15
BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);
#define GetComputerName GetComputerNameW

#define LANG_NEUTRAL 0x00
#define LANG_INVARIANT 0x7f
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SORT_DEFAULT 0x0
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
#define MAKELCID(lgid, srtid)                                                 \
    static_cast<DWORD>((static_cast<DWORD>(static_cast<WORD>(srtid)) << 16) | \
                       static_cast<DWORD>(static_cast<WORD>(lgid)))
#define LOCALE_NEUTRAL 0x0000
#define LOCALE_INVARIANT 0x007f
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800

#define NORM_IGNORECASE 0x00000001
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

// Compares two strings (negative cch: null-terminated) and returns CSTR_LESS_THAN, CSTR_EQUAL or
// CSTR_GREATER_THAN, or 0 on error (ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS). The locale is
// not consulted. The order is the platform's word sort for ASCII text (symbols, then digits, then
// letters; hyphen and apostrophe count last) and is strict and total; with NORM_IGNORECASE
// strings that differ only in letter case are equal. Characters outside ASCII follow the letters
// in code point order.
int WINAPI CompareStringW(LCID Locale, DWORD dwCmpFlags, PCNZWCH lpString1, int cchCount1, PCNZWCH lpString2,
                          int cchCount2);
#define CompareString CompareStringW

// Writes the string, as UTF-8 and unaltered (no line end added), to standard error in exactly
// one write.
void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);
void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
#define OutputDebugString OutputDebugStringW
