// Apartments, the class table and ProgIDs, against the platform API. The test program's main
// thread is in the multithreaded apartment.
#include <gtest/gtest.h>

#include <thread>

#include "platform/win32.h"
#include "tests/support/scoped_progid.h"

namespace {

// Classes only these tests use.
const CLSID kClass = {0x6b1f0c3e, 0x2a47, 0x4c1d, {0x9e, 0x51, 0x3d, 0x7a, 0x08, 0xc2, 0x4f, 0x11}};
// Differs from kClass in the last byte only, so a look-up that compared less than the whole CLSID
// would find the wrong class.
const CLSID kUnknownClass = {0x6b1f0c3e, 0x2a47, 0x4c1d, {0x9e, 0x51, 0x3d, 0x7a, 0x08, 0xc2, 0x4f, 0x12}};

// A product with reference counting only.
class Product final : public IUnknown {
  public:
    // Answers IID_IUnknown only. The output is set to null before E_NOINTERFACE is returned, and a
    // reference is added only on success, which the caller then has to release.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = IsEqualIID(riid, IID_IUnknown) ? static_cast<IUnknown*>(this) : nullptr;
        if (!*ppv) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    // Never deletes: the tests keep these objects on the stack or inside a Factory, so the count
    // is there only to be compared.
    ULONG STDMETHODCALLTYPE Release() override { return --m_references; }
    ULONG References() const { return m_references; }

  private:
    // Begins at 1 for the owning scope, so a count of 2 means one reference held elsewhere. It is
    // a plain integer, which works because OnNewThread joins before the test goes on.
    ULONG m_references = 1;
};

// A class factory that hands out one product and counts its own references.
class Factory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_references; }
    // Hands out the same m_product on each call; the new reference comes from QueryInterface. A
    // non-null outer is refused before m_created changes, whereas a request for an unsupported
    // interface is counted and then fails with E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        ++m_created;
        return m_product.QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    ULONG References() const { return m_references; }
    int Created() const { return m_created; }
    Product& TheProduct() { return m_product; }

  private:
    ULONG m_references = 1;
    int m_created = 0;
    Product m_product;
};

// Registers the factory for the test's lifetime.
class Registered {
  public:
    // Keeps the result instead of asserting, so tests can check Result() themselves. Declare it
    // after its factory: locals are destroyed in reverse order, and the revocation calls Release
    // on a factory that must still exist.
    Registered(Factory& factory, DWORD context, DWORD flags) {
        m_result = CoRegisterClassObject(kClass, &factory, context, flags, &m_cookie);
    }
    ~Registered() {
        if (SUCCEEDED(m_result)) {
            CoRevokeClassObject(m_cookie);
        }
    }
    HRESULT Result() const { return m_result; }
    DWORD Cookie() const { return m_cookie; }

  private:
    HRESULT m_result = E_FAIL;
    DWORD m_cookie = 0;
};

// On success the caller owns one reference to *factory and has to release it, or the counts
// checked afterwards come out too high.
HRESULT GetFactory(DWORD context, IClassFactory** factory) {
    return CoGetClassObject(kClass, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(factory));
}

// COM initialisation is counted per thread, so body starts without any, whatever the main thread
// has done. Joining before the return lets body capture the caller's locals by reference.
template <class F>
void OnNewThread(F body) {
    std::thread thread(body);
    thread.join();
}

TEST(Apartment, InitialisationResultsFollowTheModel) {
    OnNewThread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // S_FALSE is a success and adds to the thread's count, while RPC_E_CHANGED_MODE adds
        // nothing: three calls, two of them counted, hence two CoUninitialize calls.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
    });
    OnNewThread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        // Fully left: the thread may choose again.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);  // the test main joined already
    // Balances only the S_FALSE call above; the main thread stays in the multithreaded apartment
    // for the tests that follow.
    CoUninitialize();
}

TEST(ClassTable, RegistrationHoldsAReferenceUntilRevoked) {
    Factory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(factory.References(), 2u);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.References(), 1u);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    IClassFactory* found = nullptr;
    EXPECT_EQ(GetFactory(CLSCTX_INPROC_SERVER, &found), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(found, nullptr);
}

TEST(ClassTable, LookUpMatchesTheContexts) {
    struct Case {
        DWORD registered;
        DWORD flags;
        DWORD requested;
        bool found;
    };
    // Measured against the platform: an in-process registration is not a local server, a
    // multiple-use local server is an in-process server of its own process too, a single-use one
    // is not; a single-use registration stays visible to in-process look-ups after its first use.
    const Case cases[] = {
        {CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_INPROC_SERVER, true},
        {CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_ALL, true},
        {CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_SERVER, true},
        {CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_LOCAL_SERVER, false},
        {CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_LOCAL_SERVER, true},
        {CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_ALL, true},
        {CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, CLSCTX_INPROC_SERVER, true},
        {CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, CLSCTX_LOCAL_SERVER, true},
        {CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, CLSCTX_INPROC_SERVER, false},
        {CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, CLSCTX_INPROC_SERVER, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "registered " << c.registered << " flags " << c.flags
                                        << ", requested " << c.requested);
        // Fresh for each case: the registration is revoked at the end of the pass, before its
        // factory is destroyed, so the next case can register kClass with other contexts.
        Factory factory;
        Registered registration(factory, c.registered, c.flags);
        ASSERT_EQ(registration.Result(), S_OK);
        // The second pass would expose a registration used up by the first look-up, which matters
        // for the REGCLS_SINGLEUSE rows.
        for (int lookUp = 0; lookUp < 2; ++lookUp) {
            IClassFactory* found = nullptr;
            HRESULT hr = GetFactory(c.requested, &found);
            if (c.found) {
                ASSERT_EQ(hr, S_OK);
                EXPECT_EQ(found, &factory);
                found->Release();
            } else {
                EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
                EXPECT_EQ(found, nullptr);
            }
        }
        EXPECT_EQ(factory.References(), 2u);  // only the registration's reference is left
    }
}

TEST(ClassTable, CreateInstanceGoesThroughTheFactory) {
    Factory factory;
    Registered registration(factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE);
    ASSERT_EQ(registration.Result(), S_OK);
    IUnknown* product = nullptr;
    ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&product)),
              S_OK);
    EXPECT_EQ(product, &factory.TheProduct());
    EXPECT_EQ(factory.Created(), 1);
    EXPECT_EQ(factory.TheProduct().References(), 2u);
    product->Release();
    EXPECT_EQ(factory.References(), 2u);  // the factory was released after use

    // A non-null marker that is never dereferenced; it lets the check below show that the failed
    // call wrote null.
    IDispatch* dispatch = reinterpret_cast<IDispatch*>(1);
    EXPECT_EQ(
        CoCreateInstance(kClass, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
        E_NOINTERFACE);
    EXPECT_EQ(dispatch, nullptr);
    Product outer;
    EXPECT_EQ(CoCreateInstance(kClass, &outer, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&product)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory.References(), 2u);
    // A null output pointer gives different errors in the two functions, E_POINTER here and
    // E_INVALIDARG from CoGetClassObject, so the expectations are not interchangeable.
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_ALL, nullptr, IID_IClassFactory, nullptr), E_INVALIDARG);
}

TEST(ClassTable, UnknownClassesAreNotRegistered) {
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(
        CoCreateInstance(kUnknownClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
}

TEST(ClassTable, ThreadsOutsideEveryApartmentUseTheMultithreadedOne) {
    Factory factory;
    Registered registration(factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE);
    ASSERT_EQ(registration.Result(), S_OK);
    // The thread never calls CoInitializeEx. It can still look the class up because the main
    // thread keeps the process's multithreaded apartment alive, and a thread without an apartment
    // of its own is treated as part of it.
    OnNewThread([&] {
        IClassFactory* found = nullptr;
        EXPECT_EQ(GetFactory(CLSCTX_INPROC_SERVER, &found), S_OK);
        if (found) {
            found->Release();
        }
    });
}

TEST(ProgId, NamesAClassWhileRecorded) {
    const wchar_t* kName = L"TTMx.PlatformTest.1";
    {
        // The block limits the record's lifetime, so the look-ups after it run with the name
        // removed.
        ttmx::test::ScopedProgId name(kClass, kName);
        ASSERT_EQ(name.Result(), S_OK);
        CLSID clsid = GUID_NULL;
        EXPECT_EQ(CLSIDFromProgID(kName, &clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, kClass));
        EXPECT_EQ(CLSIDFromProgID(L"ttmx.platformtest.1", &clsid), S_OK);  // names ignore letter case
        EXPECT_TRUE(IsEqualCLSID(clsid, kClass));
        EXPECT_EQ(CLSIDFromString(kName, &clsid), S_OK);  // text that is not braced is a ProgID
        EXPECT_TRUE(IsEqualCLSID(clsid, kClass));
        LPOLESTR progId = nullptr;
        ASSERT_EQ(ProgIDFromCLSID(kClass, &progId), S_OK);
        EXPECT_STREQ(progId, kName);
        CoTaskMemFree(progId);
    }
    CLSID clsid;
    // The two directions fail differently: an unknown name is CO_E_CLASSSTRING, a class without a
    // name REGDB_E_CLASSNOTREG.
    EXPECT_EQ(CLSIDFromProgID(kName, &clsid), CO_E_CLASSSTRING);
    LPOLESTR progId = nullptr;
    EXPECT_EQ(ProgIDFromCLSID(kClass, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);
}

TEST(ProgId, UnknownNamesAndClassesFail) {
    // Begins as a real class, so CLSID_NULL below shows that the failed look-up overwrote it.
    CLSID clsid = kClass;
    EXPECT_EQ(CLSIDFromProgID(L"TTMx.NoSuchName", &clsid), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_NULL));
    clsid = kClass;
    EXPECT_EQ(CLSIDFromString(L"TTMx.NoSuchName", &clsid), CO_E_CLASSSTRING);  // not braced: a ProgID
    LPOLESTR progId = nullptr;
    EXPECT_EQ(ProgIDFromCLSID(kUnknownClass, &progId), REGDB_E_CLASSNOTREG);
}

#if !defined(_WIN32)
// The Linux stand-in for InprocServer32: a library's class-object entry point.
Factory* g_libraryFactory = nullptr;

// Registered as a plain function pointer, which cannot capture a test's locals, so the factory
// comes from g_libraryFactory; that has to be set before kClass is looked up. The reference
// QueryInterface adds goes to the caller.
HRESULT STDAPICALLTYPE LibraryGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    if (!IsEqualCLSID(clsid, kClass)) {
        *ppv = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_libraryFactory->QueryInterface(riid, ppv);
}

TEST(ClassTable, InprocServersAreFoundAfterRegisteredClassObjects) {
    Factory library;
    g_libraryFactory = &library;
    ASSERT_EQ(PlatformRegisterInprocServer(kClass, LibraryGetClassObject), S_OK);
    IClassFactory* found = nullptr;
    ASSERT_EQ(GetFactory(CLSCTX_INPROC_SERVER, &found), S_OK);
    EXPECT_EQ(found, &library);
    found->Release();
    EXPECT_EQ(GetFactory(CLSCTX_LOCAL_SERVER, &found), REGDB_E_CLASSNOTREG);
    {
        // While this registration lives, the look-up returns it and not the library, though both
        // serve kClass.
        Factory registered;
        Registered registration(registered, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE);
        ASSERT_EQ(GetFactory(CLSCTX_ALL, &found), S_OK);
        EXPECT_EQ(found, &registered);
        found->Release();
    }
    EXPECT_EQ(PlatformUnregisterInprocServer(kClass), S_OK);
    EXPECT_EQ(PlatformUnregisterInprocServer(kClass), S_FALSE);
    EXPECT_EQ(GetFactory(CLSCTX_INPROC_SERVER, &found), REGDB_E_CLASSNOTREG);
    // The server was recorded as a function, so only look-ups took references, and those were
    // released.
    EXPECT_EQ(library.References(), 1u);
    // The local factory ends with this test, and the global would otherwise keep its address.
    g_libraryFactory = nullptr;
}

TEST(ProgId, TheEarliestRecordedNameIsTheClassesProgId) {
    ttmx::test::ScopedProgId versioned(kClass, L"TTMx.PlatformTest.1");
    ttmx::test::ScopedProgId independent(kClass, L"TTMx.PlatformTest");
    LPOLESTR progId = nullptr;
    // Both names map to kClass, but the reverse look-up can return only one; the one recorded
    // first wins, so the order of the two declarations decides the result.
    ASSERT_EQ(ProgIDFromCLSID(kClass, &progId), S_OK);
    EXPECT_STREQ(progId, L"TTMx.PlatformTest.1");
    CoTaskMemFree(progId);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(L"TTMx.PlatformTest", &clsid), S_OK);
    EXPECT_EQ(PlatformUnregisterProgId(L"TTMx.NotRecorded"), S_FALSE);
}
#endif

}  // namespace
