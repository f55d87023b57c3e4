// A class object registered by class identifier for one scope: CoRegisterClassObject at
// construction, CoRevokeClassObject at destruction (or at Revoke()), as a program registers the
// classes it serves while it runs. The demo host registers the multiplexer class with it, the
// stand-in services their classes, and tests and benchmarks the classes they stand in for.
//
// Contract:
//  - Construct and destroy on a thread that is in an apartment (the class table requires one).
//  - The class table holds its own reference to the class object while it is registered; the
//    holder keeps none, so an object that counts nothing (one on the stack) may be registered.
//  - Result() is the registration's HRESULT; a failed registration revokes nothing.
//  - Movable, not copyable: the moved-from holder revokes nothing. Not synchronised: one holder
//    is used by one thread at a time.
#pragma once

#include <utility>

#include "platform/win32.h"

namespace comkit {

class ScopedClassRegistration {
  public:
    // Registers nothing (Result() is E_UNEXPECTED).
    ScopedClassRegistration() noexcept = default;
    ScopedClassRegistration(REFCLSID clsid, IUnknown* classObject, DWORD context = CLSCTX_INPROC_SERVER,
                            DWORD flags = REGCLS_MULTIPLEUSE) noexcept
        : m_clsid(clsid) {
        DWORD cookie = 0;
        m_result = CoRegisterClassObject(clsid, classObject, context, flags, &cookie);
        m_cookie = SUCCEEDED(m_result) ? cookie : 0;
    }
    ~ScopedClassRegistration() { Revoke(); }
    ScopedClassRegistration(ScopedClassRegistration&& other) noexcept
        : m_clsid(other.m_clsid),
          m_cookie(std::exchange(other.m_cookie, 0)),
          m_result(std::exchange(other.m_result, E_UNEXPECTED)) {}
    ScopedClassRegistration& operator=(ScopedClassRegistration&& other) noexcept {
        if (this != &other) {
            Revoke();
            m_clsid = other.m_clsid;
            m_cookie = std::exchange(other.m_cookie, 0);
            m_result = std::exchange(other.m_result, E_UNEXPECTED);
        }
        return *this;
    }
    ScopedClassRegistration(const ScopedClassRegistration&) = delete;
    ScopedClassRegistration& operator=(const ScopedClassRegistration&) = delete;

    HRESULT Result() const noexcept { return m_result; }
    // Whether the class is registered by this holder now.
    bool Registered() const noexcept { return m_cookie != 0; }
    const CLSID& Clsid() const noexcept { return m_clsid; }

    // Ends the registration now (the class table releases the class object); S_OK when nothing
    // was registered.
    HRESULT Revoke() noexcept {
        const DWORD cookie = std::exchange(m_cookie, 0);
        return cookie ? CoRevokeClassObject(cookie) : S_OK;
    }

  private:
    CLSID m_clsid{};
    DWORD m_cookie = 0;
    HRESULT m_result = E_UNEXPECTED;
};

}  // namespace comkit
