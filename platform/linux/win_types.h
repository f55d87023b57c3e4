// Basic Win32 types, calling-convention macros, status codes and the thread's last-error value,
// spelled as the Windows SDK spells them so the same source compiles on both builds.
//
// Width contract: LONG, ULONG and DWORD are 32 bits as on Windows (not the 64-bit `long` of
// Linux); wchar_t (and so WCHAR and OLECHAR) is 32 bits here and 16 bits on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Calling conventions and declaration decorations have no meaning on this platform.
#define WINAPI
#define WINAPIV
#define APIENTRY
#define CALLBACK
#define STDAPICALLTYPE
#define STDMETHODCALLTYPE
#define STDMETHODVCALLTYPE
#define PASCAL
#ifndef __stdcall
#define __stdcall
#endif
#ifndef __cdecl
#define __cdecl
#endif
#define DECLSPEC_NOVTABLE
// The argument is discarded, so a type declared with this carries no UUID on this platform.
#define DECLSPEC_UUID(x)
#define DECLSPEC_NOTHROW
#define HUGEP
// Completes a method declared with STDMETHOD, so that STDMETHOD(Foo)(THIS) PURE becomes virtual
// HRESULT Foo(void) = 0.
#define PURE = 0
#define THIS_
#define THIS void
#define CONST const
#define VOID void

// A struct rather than a class, so that interface methods are public without an access specifier.
#define interface struct
#define MIDL_INTERFACE(x) struct
#define BEGIN_INTERFACE
#define END_INTERFACE

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
// For methods that return something other than an HRESULT, such as a reference count.
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
// C linkage keeps the exported name unmangled, so it can be looked up by its plain name; it also
// means that such functions cannot be overloaded.
#define STDAPI extern "C" HRESULT STDAPICALLTYPE
#define STDAPI_(type) extern "C" type STDAPICALLTYPE
#define EXTERN_C extern "C"

#define UNREFERENCED_PARAMETER(P) ((void)(P))
// The length of this and the next three macros is in bytes, not elements: 10 WCHARs need 10 *
// sizeof(WCHAR), which is 40 here and 20 on Windows.
#define ZeroMemory(dest, length) std::memset((dest), 0, (length))
// The length comes before the fill value, the reverse of memset's order.
#define FillMemory(dest, length, fill) std::memset((dest), (fill), (length))
// The two ranges must not overlap, as for memcpy; MoveMemory allows overlap.
#define CopyMemory(dest, source, length) std::memcpy((dest), (source), (length))
#define MoveMemory(dest, source, length) std::memmove((dest), (source), (length))
// Works on true arrays only. A WCHAR pointer would compile too and give 8 / 4 = 2 on a 64-bit
// build, whatever the buffer's length.
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#ifndef _countof
#define _countof(a) (sizeof(a) / sizeof((a)[0]))
#endif

typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef std::uint8_t BYTE;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef std::uint8_t UCHAR;
typedef std::uint8_t BOOLEAN;
typedef std::uint16_t WORD;
typedef WORD* LPWORD;
typedef std::uint32_t DWORD;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef std::int32_t LONG;
typedef LONG* PLONG;
typedef LONG* LPLONG;
typedef std::uint32_t ULONG;
typedef ULONG* PULONG;
typedef int INT;
typedef int* LPINT;
// On Linux std::uint32_t is unsigned int, so UINT, ULONG and DWORD are one type here, while on
// Windows UINT differs from the other two. Overloads that take UINT and DWORD therefore collide in
// this build only.
typedef unsigned int UINT;
typedef UINT* PUINT;
// A full int, not a two-valued type: GetMessageW returns -1 through it on an error. Test for
// non-zero, or for > 0 where -1 is possible, rather than comparing with TRUE.
typedef int BOOL;
typedef BOOL* LPBOOL;
typedef std::int16_t SHORT;
typedef std::uint16_t USHORT;
typedef std::int64_t LONGLONG;
typedef std::uint64_t ULONGLONG;
typedef std::int64_t LONG64;
typedef std::uint64_t ULONG64;
typedef std::uint64_t DWORD64;
typedef std::int64_t INT64;
typedef std::uint64_t UINT64;
typedef float FLOAT;
typedef double DOUBLE;
typedef char CHAR;
typedef wchar_t WCHAR;
typedef WCHAR* PWCHAR;
typedef std::intptr_t INT_PTR;
typedef std::uintptr_t UINT_PTR;
typedef std::intptr_t LONG_PTR;
typedef std::uintptr_t ULONG_PTR;
// As wide as a pointer in spite of its name, so 64 bits on a 64-bit build, where DWORD stays at
// 32.
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;
typedef UINT_PTR WPARAM;
// Signed, unlike WPARAM, so a negative value such as -300 comes through a message unchanged.
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

typedef CHAR* LPSTR;
typedef CHAR* PSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* PCSTR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef const WCHAR* PCNZWCH;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// Wide in every build; there is no switch to a narrow TCHAR.
typedef WCHAR TCHAR;
typedef LPWSTR LPTSTR;
typedef LPCWSTR LPCTSTR;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
#define DECLARE_HANDLE(name) \
    struct name##__ {        \
        int unused;          \
    };                       \
    typedef struct name##__* name
// Each handle kind points to a struct of its own (HWND__ here), so the compiler rejects an HWND
// where an HKEY is expected. All of them still convert implicitly to HANDLE, which is void*.
DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HINSTANCE);
DECLARE_HANDLE(HKEY);
typedef HINSTANCE HMODULE;
// All bits set, so it is not null: a check for one of the two values does not catch the other.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

typedef LONG HRESULT;
typedef LONG SCODE;
typedef DWORD LCID;
typedef WORD LANGID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Counts characters, so a WCHAR buffer of this length takes 1040 bytes here and 520 on Windows.
#define MAX_PATH 260

// Status codes.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
// The cast to unsigned makes the shift yield 0 or 1; shifting a negative HRESULT would give -1,
// which never equals SEVERITY_ERROR.
#define IS_ERROR(status) (static_cast<unsigned int>(status) >> 31 == SEVERITY_ERROR)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
#define SCODE_CODE(sc) ((sc)&0xFFFF)
// For E_ACCESSDENIED, 0x80070005, the shift and mask leave 7, FACILITY_WIN32, and HRESULT_CODE
// gives 5, ERROR_ACCESS_DENIED.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
// The mask is needed because a negative HRESULT shifts down to -1, not 1.
#define HRESULT_SEVERITY(hr) (((hr) >> 31) & 0x1)
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_NULL 0
#define FACILITY_RPC 1
#define FACILITY_DISPATCH 2
#define FACILITY_STORAGE 3
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
#define FACILITY_WINDOWS 8
// Severity goes to bit 31, the facility to bit 16 and up, the code to the low 16 bits.
// MAKE_HRESULT(1, 4, 0x200) gives 0x80040200. The parts are not masked, so a code above 0xFFFF
// would spill into the facility.
#define MAKE_HRESULT(sev, fac, code)                                                                         \
    static_cast<HRESULT>((static_cast<unsigned long>(sev) << 31) | (static_cast<unsigned long>(fac) << 16) | \
                         (static_cast<unsigned long>(code)))
#define MAKE_SCODE(sev, fac, code) MAKE_HRESULT(sev, fac, code)

// Zero stays S_OK, and a value that is already a failing HRESULT passes through unchanged, so
// converting twice does no harm. Other values keep their low 16 bits and get the Win32 facility
// and the error bit: 87 (0x57) becomes 0x80070057, which is E_INVALIDARG.
inline constexpr HRESULT HRESULT_FROM_WIN32(unsigned long x) {
    return static_cast<HRESULT>(x) <= 0
               ? static_cast<HRESULT>(x)
               : static_cast<HRESULT>((x & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

// The cast matters where long has 64 bits: there 0x80004001L is a large positive number, and a
// negative 32-bit HRESULT compared with it would never be equal.
#define _HRESULT_TYPEDEF_(sc) (static_cast<HRESULT>(sc))
#define S_OK _HRESULT_TYPEDEF_(0L)
// A success code: SUCCEEDED is true for it, so only a direct comparison tells it from S_OK.
#define S_FALSE _HRESULT_TYPEDEF_(1L)
#define NOERROR 0
#define E_NOTIMPL _HRESULT_TYPEDEF_(0x80004001L)
#define E_NOINTERFACE _HRESULT_TYPEDEF_(0x80004002L)
#define E_POINTER _HRESULT_TYPEDEF_(0x80004003L)
#define E_ABORT _HRESULT_TYPEDEF_(0x80004004L)
#define E_FAIL _HRESULT_TYPEDEF_(0x80004005L)
#define E_UNEXPECTED _HRESULT_TYPEDEF_(0x8000FFFFL)
#define E_BOUNDS _HRESULT_TYPEDEF_(0x8000000BL)
// This and the next three are what HRESULT_FROM_WIN32 gives for the Win32 errors 5, 6, 14 and 87.
// Error 8, ERROR_NOT_ENOUGH_MEMORY, becomes 0x80070008 instead and does not equal E_OUTOFMEMORY.
#define E_ACCESSDENIED _HRESULT_TYPEDEF_(0x80070005L)
#define E_HANDLE _HRESULT_TYPEDEF_(0x80070006L)
#define E_OUTOFMEMORY _HRESULT_TYPEDEF_(0x8007000EL)
#define E_INVALIDARG _HRESULT_TYPEDEF_(0x80070057L)

#define RPC_E_SERVERFAULT _HRESULT_TYPEDEF_(0x80010105L)
#define RPC_E_CHANGED_MODE _HRESULT_TYPEDEF_(0x80010106L)
#define RPC_E_DISCONNECTED _HRESULT_TYPEDEF_(0x80010108L)
#define RPC_E_WRONG_THREAD _HRESULT_TYPEDEF_(0x8001010EL)
#define RPC_E_SERVER_DIED _HRESULT_TYPEDEF_(0x80010007L)
#define RPC_E_CALL_REJECTED _HRESULT_TYPEDEF_(0x80010001L)
#define CLASS_E_NOAGGREGATION _HRESULT_TYPEDEF_(0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE _HRESULT_TYPEDEF_(0x80040111L)
#define REGDB_E_READREGDB _HRESULT_TYPEDEF_(0x80040150L)
#define REGDB_E_WRITEREGDB _HRESULT_TYPEDEF_(0x80040151L)
#define REGDB_E_CLASSNOTREG _HRESULT_TYPEDEF_(0x80040154L)
#define REGDB_E_IIDNOTREG _HRESULT_TYPEDEF_(0x80040155L)
#define CO_E_NOTINITIALIZED _HRESULT_TYPEDEF_(0x800401F0L)
#define CO_E_ALREADYINITIALIZED _HRESULT_TYPEDEF_(0x800401F1L)
#define CO_E_CLASSSTRING _HRESULT_TYPEDEF_(0x800401F3L)
#define CO_E_IIDSTRING _HRESULT_TYPEDEF_(0x800401F4L)
#define CO_E_OBJNOTCONNECTED _HRESULT_TYPEDEF_(0x800401FDL)
#define CO_E_SERVER_EXEC_FAILURE _HRESULT_TYPEDEF_(0x80080005L)
#define CONNECT_E_NOCONNECTION _HRESULT_TYPEDEF_(0x80040200L)
#define CONNECT_E_ADVISELIMIT _HRESULT_TYPEDEF_(0x80040201L)
#define CONNECT_E_CANNOTCONNECT _HRESULT_TYPEDEF_(0x80040202L)
#define CONNECT_E_OVERRIDDEN _HRESULT_TYPEDEF_(0x80040203L)
// The same value as CONNECT_E_NOCONNECTION, as the next is the same as CONNECT_E_ADVISELIMIT.
// Which one is meant depends on the call that returned it, and one switch cannot have both as
// cases.
#define SELFREG_E_TYPELIB _HRESULT_TYPEDEF_(0x80040200L)
#define SELFREG_E_CLASS _HRESULT_TYPEDEF_(0x80040201L)

#define DISP_E_UNKNOWNINTERFACE _HRESULT_TYPEDEF_(0x80020001L)
#define DISP_E_MEMBERNOTFOUND _HRESULT_TYPEDEF_(0x80020003L)
#define DISP_E_PARAMNOTFOUND _HRESULT_TYPEDEF_(0x80020004L)
#define DISP_E_TYPEMISMATCH _HRESULT_TYPEDEF_(0x80020005L)
#define DISP_E_UNKNOWNNAME _HRESULT_TYPEDEF_(0x80020006L)
#define DISP_E_NONAMEDARGS _HRESULT_TYPEDEF_(0x80020007L)
#define DISP_E_BADVARTYPE _HRESULT_TYPEDEF_(0x80020008L)
#define DISP_E_EXCEPTION _HRESULT_TYPEDEF_(0x80020009L)
#define DISP_E_OVERFLOW _HRESULT_TYPEDEF_(0x8002000AL)
#define DISP_E_BADINDEX _HRESULT_TYPEDEF_(0x8002000BL)
#define DISP_E_UNKNOWNLCID _HRESULT_TYPEDEF_(0x8002000CL)
#define DISP_E_ARRAYISLOCKED _HRESULT_TYPEDEF_(0x8002000DL)
#define DISP_E_BADPARAMCOUNT _HRESULT_TYPEDEF_(0x8002000EL)
#define DISP_E_PARAMNOTOPTIONAL _HRESULT_TYPEDEF_(0x8002000FL)
#define DISP_E_BADCALLEE _HRESULT_TYPEDEF_(0x80020010L)
#define DISP_E_NOTACOLLECTION _HRESULT_TYPEDEF_(0x80020011L)

// These share facility 2 with the DISP_E codes but not their values: TYPE_E_TYPEMISMATCH and
// DISP_E_TYPEMISMATCH are different results.
#define TYPE_E_BUFFERTOOSMALL _HRESULT_TYPEDEF_(0x80028016L)
#define TYPE_E_FIELDNOTFOUND _HRESULT_TYPEDEF_(0x80028017L)
#define TYPE_E_INVDATAREAD _HRESULT_TYPEDEF_(0x80028018L)
#define TYPE_E_UNSUPFORMAT _HRESULT_TYPEDEF_(0x80028019L)
#define TYPE_E_REGISTRYACCESS _HRESULT_TYPEDEF_(0x8002801CL)
#define TYPE_E_LIBNOTREGISTERED _HRESULT_TYPEDEF_(0x8002801DL)
#define TYPE_E_UNDEFINEDTYPE _HRESULT_TYPEDEF_(0x80028027L)
#define TYPE_E_INVALIDSTATE _HRESULT_TYPEDEF_(0x80028029L)
#define TYPE_E_WRONGTYPEKIND _HRESULT_TYPEDEF_(0x8002802AL)
#define TYPE_E_ELEMENTNOTFOUND _HRESULT_TYPEDEF_(0x8002802BL)
#define TYPE_E_AMBIGUOUSNAME _HRESULT_TYPEDEF_(0x8002802CL)
#define TYPE_E_NAMECONFLICT _HRESULT_TYPEDEF_(0x8002802DL)
#define TYPE_E_UNKNOWNLCID _HRESULT_TYPEDEF_(0x8002802EL)
#define TYPE_E_DLLFUNCTIONNOTFOUND _HRESULT_TYPEDEF_(0x8002802FL)
#define TYPE_E_TYPEMISMATCH _HRESULT_TYPEDEF_(0x80028CA0L)
#define TYPE_E_OUTOFBOUNDS _HRESULT_TYPEDEF_(0x80028CA1L)
#define TYPE_E_IOERROR _HRESULT_TYPEDEF_(0x80028CA2L)
#define TYPE_E_CANTLOADLIBRARY _HRESULT_TYPEDEF_(0x80029C4AL)

// Win32 error codes (GetLastError values).
#define ERROR_SUCCESS 0L
// These constants are signed long, while GetLastError returns an unsigned DWORD; cast them to
// DWORD where a comparison is strict about signedness.
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NOT_OWNER 288L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_TIMEOUT 1460L
#define ERROR_NOT_ENOUGH_QUOTA 1816L

// The calling thread's last-error value (per thread, as on Windows).
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

// Atomic operations on 32-bit values; each is a full barrier, as on Windows.
inline LONG InterlockedIncrement(LONG volatile* addend) {
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
// Returns the new value, so when several threads release a reference count, exactly one of them
// sees it reach 0.
inline LONG InterlockedDecrement(LONG volatile* addend) {
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Returns the value before the addition, unlike InterlockedIncrement and InterlockedDecrement:
// adding 5 to 10 returns 10.
inline LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
    return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}
// Returns the value found, whether or not it was replaced; the exchange took place exactly when
// the result equals the comparand passed in. On a mismatch the builtin writes the found value into
// the local comparand, and on a match the two are equal already. With 3 stored and a comparand of
// 5, it returns 3 and stores nothing. The false argument asks for the strong form, which does not
// fail spuriously.
inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
