// CComModule: the module object of one binary (a library or a program): its object map, its
// lock count (the reasons to stay loaded) and the lazily created, cached class objects.
//
// One module per binary: GetModule(). The kit's object wrappers count themselves in it (a live
// CComObject or CComAggObject holds one lock; a cached class object holds one while someone
// besides the cache references it). A binary may build further CComModule instances of its own
// (tests do), but only GetModule() sees the wrappers' locks.
//
// Lifetime and threads: Init() and Term() run while no other thread uses the module (library
// load and unload). Between them, Lock/Unlock/GetLockCount and GetClassObject may be called
// from any thread: the count changes atomically, and the first requests for a class object
// create it once, under the class-object lock, with a second look under the lock. The lock is
// held only while the entry's own class-object creator runs.
#pragma once

#include <atomic>

#include "comkit/critical_section.h"
#include "platform/win32.h"

namespace comkit {

// Builds a new object, plain (outer null) or aggregated, as interface riid in *ppv.
using CreatorFunc = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);
// Builds a class object that creates its objects through objectCreator.
using ClassObjectCreatorFunc = HRESULT (*)(CreatorFunc objectCreator, REFIID riid, void** ppv);

// One class of the object map. A row with a null clsid ends the map.
struct ObjectMapEntry {
    const CLSID* clsid;
    // Writes (TRUE) or removes (FALSE) the class's registry entries; may be null.
    HRESULT (*updateRegistry)(BOOL bRegister);
    ClassObjectCreatorFunc classObjectCreator;
    CreatorFunc objectCreator;
    // Empty until the first request; then the class object, one reference owned by the module
    // until Term().
    std::atomic<IUnknown*> cachedClassObject;
};

class CComModule {
  public:
    CComModule() noexcept = default;
    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;

    // Takes the object map (kept, not copied: its cache fields are written) and the binary's
    // handle. E_INVALIDARG for a null map.
    HRESULT Init(ObjectMapEntry* objectMap, HINSTANCE instance) noexcept;
    // Releases every cached class object and forgets the map; the binary's own module (GetModule())
    // also releases the type information that late binding loaded (Windows).
    void Term() noexcept;

    // The lock count after the change.
    LONG Lock() noexcept { return ++m_lockCount; }
    LONG Unlock() noexcept { return --m_lockCount; }
    LONG GetLockCount() const noexcept { return m_lockCount.load(); }
    // S_OK when nothing holds the module (lock count 0), S_FALSE otherwise.
    HRESULT CanUnloadNow() const noexcept { return GetLockCount() == 0 ? S_OK : S_FALSE; }

    HINSTANCE GetModuleInstance() const noexcept { return m_instance; }
    ObjectMapEntry* GetObjectMap() const noexcept { return m_objectMap; }

    // The class object of clsid as riid. E_POINTER for a null ppv (cleared first otherwise),
    // CLASS_E_CLASSNOTAVAILABLE for a class not in the map; a creator's failure is returned.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) noexcept;

    // Runs updateRegistry of every entry (or only clsid's) in register / unregister mode,
    // stopping at the first failure and returning it. CLASS_E_CLASSNOTAVAILABLE when clsid is
    // given but not in the map; E_UNEXPECTED before Init.
    HRESULT RegisterServer(const CLSID* clsid = nullptr) noexcept { return UpdateRegistry(TRUE, clsid); }
    HRESULT UnregisterServer(const CLSID* clsid = nullptr) noexcept { return UpdateRegistry(FALSE, clsid); }

  private:
    HRESULT UpdateRegistry(BOOL bRegister, const CLSID* clsid) noexcept;

    std::atomic<LONG> m_lockCount{0};
    ObjectMapEntry* m_objectMap = nullptr;
    HINSTANCE m_instance = nullptr;
    // Makes a class's first GetClassObject calls create one class object between them: held
    // across the check of the entry's cache, the class object's creation (entry->classObjectCreator,
    // the kit's factory, which calls no other module) and the store into the cache. Each entry's
    // cachedClassObject is atomic and read without the lock once set; the lock guards no other
    // member and is taken with no other lock held.
    CComAutoCriticalSection m_classObjectLock;
};

// The module of this binary. Never destroyed, so wrappers that end during process exit can
// still give their lock back.
CComModule& GetModule() noexcept;

}  // namespace comkit

// The object map of a binary:
//   BEGIN_OBJECT_MAP(g_objectMap)
//   OBJECT_ENTRY(CLSID_Thing, CThing)   // CThing derives from CComCoClass and has UpdateRegistry
//   END_OBJECT_MAP()
#define BEGIN_OBJECT_MAP(name) static ::comkit::ObjectMapEntry name[] = {
#define OBJECT_ENTRY(clsid, Class)                                                        \
    {&(clsid), &Class::UpdateRegistry, &Class::_ClassFactoryCreatorClass::CreateInstance, \
     &Class::_CreatorClass::CreateInstance, nullptr},
#define END_OBJECT_MAP()                            \
    { nullptr, nullptr, nullptr, nullptr, nullptr } \
    }                                               \
    ;
