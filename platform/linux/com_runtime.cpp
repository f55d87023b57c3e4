// Apartments, the class table, in-process servers and ProgIDs.
//
// Locking: g_mutex guards the tables. Class objects are AddRef'd under the lock and called
// (QueryInterface, Release) only after it is released, so a class object may itself call COM.
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/case_folding.h"
#include "platform/linux/winapi.h"

namespace {

// The calling thread's apartment: how often it joined, and which model.
struct ApartmentState {
    // Counts the successful CoInitializeEx calls of this thread that CoUninitialize has not yet
    // balanced; 0 means it has not joined itself.
    ULONG initCount = 0;
    // Has meaning only while the count is above 0, and is set again at the next first join.
    bool multithreaded = false;
};
thread_local ApartmentState t_apartment;
// Threads in the multithreaded apartment. While it is non-zero every thread can use COM as a
// member of that apartment, as threads that never initialised COM can on Windows.
std::atomic<int> g_mtaThreads{0};

// One registered class object. The cookie is the only key for revoking it, so the same class may
// be registered several times.
struct Registration {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object;  // one reference held
    DWORD context;
    DWORD flags;
};

// One entry per class, because registering a class again replaces its function.
struct InprocServer {
    CLSID clsid;
    LPFNGETCLASSOBJECT getClassObject;
};

// Names are unique when letter case is ignored, but several names may lead to the same class.
struct ProgIdEntry {
    std::wstring progId;
    CLSID clsid;
};

struct Tables {
    std::mutex mutex;
    std::vector<Registration> registrations;
    // Starts at 1 because a failed registration hands back 0.
    DWORD nextCookie = 1;
    std::vector<InprocServer> inprocServers;
    std::vector<ProgIdEntry> progIds;  // in registration order
};

Tables& State() {
    static auto* tables = new Tables;  // never destroyed: late Release calls must still find it
    return *tables;
}

// True for a thread that joined itself, or for any thread while another is in the multithreaded
// apartment.
bool InApartment() {
    return t_apartment.initCount > 0 || g_mtaThreads.load() > 0;
}

}  // namespace

HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved) {
        return E_INVALIDARG;
    }
    // The multithreaded model is the absence of the apartment flag, so a value of 0 selects it.
    bool multithreaded = (dwCoInit & COINIT_APARTMENTTHREADED) == 0;
    ApartmentState& apartment = t_apartment;
    if (apartment.initCount > 0) {
        // The count stays as it was, so the caller must not balance this failure with
        // CoUninitialize.
        if (apartment.multithreaded != multithreaded) {
            return RPC_E_CHANGED_MODE;
        }
        // S_FALSE is a success and needs its own CoUninitialize.
        ++apartment.initCount;
        return S_FALSE;
    }
    apartment.initCount = 1;
    apartment.multithreaded = multithreaded;
    // Only the first join counts the thread: three calls on one thread raise its own count to 3
    // but the shared count by 1.
    if (multithreaded) {
        g_mtaThreads.fetch_add(1);
    }
    return S_OK;
}

void WINAPI CoUninitialize() {
    ApartmentState& apartment = t_apartment;
    // A surplus call is ignored; the unsigned count would otherwise wrap around.
    if (apartment.initCount == 0) {
        return;
    }
    // The decrement happens for both models, while the shared count drops only when a
    // multithreaded thread leaves for the last time.
    if (--apartment.initCount == 0 && apartment.multithreaded) {
        g_mtaThreads.fetch_sub(1);
    }
}

HRESULT WINAPI CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                                     LPDWORD lpdwRegister) {
    if (!pUnk || !lpdwRegister) {
        return E_INVALIDARG;
    }
    *lpdwRegister = 0;
    if (!InApartment()) {
        return CO_E_NOTINITIALIZED;
    }
    // A multiple-use local server is an in-process server of its own process too.
    if ((flags & REGCLS_MULTIPLEUSE) && (dwClsContext & CLSCTX_LOCAL_SERVER)) {
        // A local server context of 4 becomes 5, so a lookup that asks only for in-process servers
        // finds the object as well.
        dwClsContext |= CLSCTX_INPROC_SERVER;
    }
    Tables& tables = State();
    std::lock_guard<std::mutex> lock(tables.mutex);
    DWORD cookie = tables.nextCookie++;
    try {
        tables.registrations.push_back(Registration{cookie, rclsid, pUnk, dwClsContext, flags});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Taken after the insertion, so a failed one leaves no reference behind, and still under the
    // lock, so no other thread can revoke the entry before the table owns its reference.
    pUnk->AddRef();
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT WINAPI CoRevokeClassObject(DWORD dwRegister) {
    IUnknown* object = nullptr;
    {
        Tables& tables = State();
        std::lock_guard<std::mutex> lock(tables.mutex);
        for (auto it = tables.registrations.begin(); it != tables.registrations.end(); ++it) {
            if (it->cookie == dwRegister) {
                // The table's reference passes to this variable when the entry is erased, so no
                // AddRef is needed.
                object = it->object;
                tables.registrations.erase(it);
                break;
            }
        }
    }
    if (!object) {
        return E_INVALIDARG;
    }
    // This may be the last reference, and the object's clean-up may call back into these
    // functions. The mutex is not recursive, so it must be free by then.
    object->Release();
    return S_OK;
}

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv) {
        return E_INVALIDARG;
    }
    *ppv = nullptr;
    if (!InApartment()) {
        return CO_E_NOTINITIALIZED;
    }
    IUnknown* object = nullptr;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    {
        Tables& tables = State();
        std::lock_guard<std::mutex> lock(tables.mutex);
        for (const Registration& registration : tables.registrations) {
            // One shared context bit is enough, and among several matches the earliest
            // registration wins.
            if (registration.clsid == rclsid && (registration.context & dwClsContext) != 0) {
                object = registration.object;
                // Keeps the object alive once the lock is dropped, when another thread may revoke
                // it.
                object->AddRef();
                break;
            }
        }
        // Registered objects take precedence; the in-process servers are searched only if none
        // matched and the caller allows that context.
        if (!object && (dwClsContext & CLSCTX_INPROC_SERVER)) {
            for (const InprocServer& server : tables.inprocServers) {
                if (server.clsid == rclsid) {
                    getClassObject = server.getClassObject;
                    break;
                }
            }
        }
    }
    if (object) {
        HRESULT hr = object->QueryInterface(riid, ppv);
        // Gives up the temporary reference. On success the caller holds the one that
        // QueryInterface added.
        object->Release();
        return hr;
    }
    if (getClassObject) {
        // Also called without the lock, so the server's function may register or look up classes
        // itself.
        return getClassObject(rclsid, riid, ppv);
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                LPVOID* ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    // Looks the class up as above, so the apartment check and the search order apply here too.
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) {
        return hr;
    }
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // The factory is needed for this one call and is released whether or not the creation
    // succeeded.
    factory->Release();
    return hr;
}

HRESULT WINAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpszProgID || !lpclsid) {
        return E_INVALIDARG;
    }
    Tables& tables = State();
    std::lock_guard<std::mutex> lock(tables.mutex);
    for (const ProgIdEntry& entry : tables.progIds) {
        // The result is written while the lock is held, since the entry may be erased as soon as
        // it is free.
        if (ttmx::platform_linux::EqualsIgnoringCaseInvariant(entry.progId, lpszProgID)) {
            *lpclsid = entry.clsid;
            return S_OK;
        }
    }
    *lpclsid = CLSID_NULL;
    return CO_E_CLASSSTRING;
}

HRESULT WINAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (!lplpszProgID) {
        return E_INVALIDARG;
    }
    *lplpszProgID = nullptr;
    Tables& tables = State();
    std::lock_guard<std::mutex> lock(tables.mutex);
    // When a class has several names, the one registered first is returned.
    for (const ProgIdEntry& entry : tables.progIds) {
        if (entry.clsid == clsid) {
            // Room for the terminator is included: a name of 3 characters needs (3 + 1) * 4 = 16
            // bytes with four-byte characters. The caller frees the text with CoTaskMemFree.
            std::size_t bytes = (entry.progId.size() + 1) * sizeof(OLECHAR);
            auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
            if (!text) {
                return E_OUTOFMEMORY;
            }
            std::wmemcpy(text, entry.progId.c_str(), entry.progId.size() + 1);
            *lplpszProgID = text;
            return S_OK;
        }
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT PlatformRegisterProgId(REFCLSID clsid, LPCOLESTR progId) {
    if (!progId || !*progId) {
        return E_INVALIDARG;
    }
    try {
        Tables& tables = State();
        std::lock_guard<std::mutex> lock(tables.mutex);
        for (auto it = tables.progIds.begin(); it != tables.progIds.end(); ++it) {
            // An old entry of the same name is removed and the new one goes to the end. If A and B
            // name one class, registering A again makes ProgIDFromCLSID answer B.
            if (ttmx::platform_linux::EqualsIgnoringCaseInvariant(it->progId, progId)) {
                tables.progIds.erase(it);
                break;
            }
        }
        tables.progIds.push_back(ProgIdEntry{progId, clsid});
        return S_OK;
    } catch (...) {
        // Exceptions must not leave a function that reports through an HRESULT.
        return E_OUTOFMEMORY;
    }
}

HRESULT PlatformUnregisterProgId(LPCOLESTR progId) {
    if (!progId) {
        return E_INVALIDARG;
    }
    Tables& tables = State();
    std::lock_guard<std::mutex> lock(tables.mutex);
    for (auto it = tables.progIds.begin(); it != tables.progIds.end(); ++it) {
        if (ttmx::platform_linux::EqualsIgnoringCaseInvariant(it->progId, progId)) {
            tables.progIds.erase(it);
            return S_OK;
        }
    }
    // Nothing to remove still counts as success, so FAILED does not report it.
    return S_FALSE;
}

HRESULT PlatformRegisterInprocServer(REFCLSID clsid, LPFNGETCLASSOBJECT getClassObject) {
    if (!getClassObject) {
        return E_INVALIDARG;
    }
    try {
        Tables& tables = State();
        std::lock_guard<std::mutex> lock(tables.mutex);
        for (InprocServer& server : tables.inprocServers) {
            if (server.clsid == clsid) {
                // Replaced in place, so a class never has two entries and the later function wins.
                server.getClassObject = getClassObject;
                return S_OK;
            }
        }
        tables.inprocServers.push_back(InprocServer{clsid, getClassObject});
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT PlatformUnregisterInprocServer(REFCLSID clsid) {
    Tables& tables = State();
    std::lock_guard<std::mutex> lock(tables.mutex);
    for (auto it = tables.inprocServers.begin(); it != tables.inprocServers.end(); ++it) {
        if (it->clsid == clsid) {
            // Removes only the entry. A lookup that has already copied the function pointer still
            // calls it after the lock is released, so the function must remain callable for a
            // while.
            tables.inprocServers.erase(it);
            return S_OK;
        }
    }
    return S_FALSE;
}
