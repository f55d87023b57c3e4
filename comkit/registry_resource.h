// Registration scripts carried as "REGISTRY" resources of a module, and the registration of a
// class from its script resource (Windows only).
#pragma once

#include <string>

#include "comkit/module.h"
#include "comkit/registry_target.h"
#include "comkit/win32_registry.h"
#include "platform/win32.h"

namespace comkit {

// The text of a "REGISTRY" resource of a module (UTF-16 with a byte-order mark, else UTF-8).
HRESULT LoadRegistryScript(HMODULE module, UINT resourceId, std::wstring* script) noexcept;
// Runs resource `resourceId` of `module` with "Module"/"Module_Raw" set to the module's path.
HRESULT UpdateRegistryFromResource(HMODULE module, UINT resourceId, BOOL bRegister,
                                   RegistryTarget& target) noexcept;

}  // namespace comkit

// Inside a class derived from CComCoClass: its registry entries are script resource `id` of the
// binary that GetModule() was initialised with, written beneath HKEY_CLASSES_ROOT.
#define DECLARE_REGISTRY_RESOURCEID(id)                                                              \
    static HRESULT UpdateRegistry(BOOL bRegister) {                                                  \
        ::comkit::Win32RegistryTarget target;                                                        \
        return ::comkit::UpdateRegistryFromResource(::comkit::GetModule().GetModuleInstance(), (id), \
                                                    bRegister, target);                              \
    }
