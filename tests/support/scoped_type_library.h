// For tests (Windows): registers the type library that a module carries as its TYPELIB resource 1
// for the lifetime of the object, under the module's path, and removes the registration again.
#pragma once

#include "platform/win32.h"

namespace ttmx::test {

class ScopedTypeLibrary {
  public:
    // `module` null: this program.
    explicit ScopedTypeLibrary(HMODULE module = nullptr);
    ~ScopedTypeLibrary();
    ScopedTypeLibrary(const ScopedTypeLibrary&) = delete;
    ScopedTypeLibrary& operator=(const ScopedTypeLibrary&) = delete;

    // S_OK when the library was registered.
    HRESULT Result() const { return m_result; }

  private:
    HRESULT m_result = E_FAIL;
    TLIBATTR m_library{};
};

}  // namespace ttmx::test
