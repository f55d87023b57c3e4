/*
 * Registers the type library found in a module's own file and keeps a copy of its attributes,
 * which the destructor needs to name the registration it removes.
 */
#include "tests/support/scoped_type_library.h"

namespace ttmx::test {

ScopedTypeLibrary::ScopedTypeLibrary(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // A path that does not fit is cut off and reported as MAX_PATH, so that length counts as
    // failure too.
    if (length == 0 || length == MAX_PATH) {
        m_result = E_FAIL;
        return;
    }
    ITypeLib* library = nullptr;
    m_result = LoadTypeLibEx(path, REGKIND_REGISTER, &library);
    if (FAILED(m_result)) {
        return;
    }
    TLIBATTR* attributes = nullptr;
    m_result = library->GetLibAttr(&attributes);
    if (SUCCEEDED(m_result)) {
        // Copied because the attributes belong to the library and end with ReleaseTLibAttr.
        m_library = *attributes;
        library->ReleaseTLibAttr(attributes);
    }
    library->Release();
}

ScopedTypeLibrary::~ScopedTypeLibrary() {
    if (SUCCEEDED(m_result)) {
        UnRegisterTypeLib(m_library.guid, m_library.wMajorVerNum, m_library.wMinorVerNum, m_library.lcid,
                          m_library.syskind);
    }
}

}  // namespace ttmx::test
