// COM: IUnknown and IClassFactory, apartments, and object creation by class identifier over a
// process-wide class table.
//
// Class look-up order in CoGetClassObject: class objects registered with CoRegisterClassObject
// whose context intersects the requested one, then (for in-process contexts) in-process servers
// recorded with PlatformRegisterInprocServer. On Windows that second table is the registry's
// InprocServer32 entries; here a library's registration code records its class-object entry point.
#pragma once

#include "platform/linux/win_guid.h"

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};
typedef IClassFactory* LPCLASSFACTORY;

extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;

typedef HRESULT(STDAPICALLTYPE* LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT(STDAPICALLTYPE* LPFNCANUNLOADNOW)();

enum tagCOINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};
typedef enum tagCOINIT COINIT;

enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_INPROC_SERVER16 = 0x8,
    CLSCTX_REMOTE_SERVER = 0x10,
};
typedef enum tagCLSCTX CLSCTX;
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

enum tagREGCLS {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8,
};
typedef enum tagREGCLS REGCLS;

// Remote activation is not available here; the structure exists so signatures match.
struct COSERVERINFO {
    DWORD dwReserved1;
    LPWSTR pwszName;
    void* pAuthInfo;
    DWORD dwReserved2;
};

// Apartments. The first successful call on a thread gives S_OK, later calls with the same model
// S_FALSE (each needs its CoUninitialize), a call with the other model RPC_E_CHANGED_MODE.
HRESULT WINAPI CoInitialize(LPVOID pvReserved);
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void WINAPI CoUninitialize();

// The class table. CoRegisterClassObject AddRefs pUnk and returns a non-zero cookie;
// CoRevokeClassObject releases it. The calling thread must be in an apartment.
HRESULT WINAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                     LPDWORD lpdwRegister);
HRESULT WINAPI CoRevokeClassObject(DWORD dwRegister);
HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                                LPVOID* ppv);
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                LPVOID* ppv);

// ProgIDs. CLSIDFromProgID gives CO_E_CLASSSTRING for an unknown name; ProgIDFromCLSID gives
// REGDB_E_CLASSNOTREG for a class without ProgID and otherwise a string from CoTaskMemAlloc.
// Names compare without regard to letter case, as registry keys do.
HRESULT WINAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
HRESULT WINAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

// --- Extensions of this platform (no Windows counterpart; Windows keeps these in the registry) ---

// Records that `progId` names `clsid`. A class's ProgID (ProgIDFromCLSID) is the earliest of its
// names still recorded. Registering a name again moves it to the new class.
HRESULT PlatformRegisterProgId(REFCLSID clsid, LPCOLESTR progId);
// Forgets `progId`; S_FALSE when it was not recorded.
HRESULT PlatformUnregisterProgId(LPCOLESTR progId);
// Records the class-object entry point of an in-process server for `clsid` (what InprocServer32
// and DllGetClassObject give on Windows). A second registration replaces the first.
HRESULT PlatformRegisterInprocServer(REFCLSID clsid, LPFNGETCLASSOBJECT getClassObject);
// Forgets the in-process server of `clsid`; S_FALSE when none was recorded.
HRESULT PlatformUnregisterInprocServer(REFCLSID clsid);
