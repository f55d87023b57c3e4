// A class's registration script in the shape the component's own takes (two ProgIDs, a
// ForceRemove class key beneath a NoRemove CLSID, a "%MODULE%" server path), for the tests of the
// registrar against each of its targets.
#pragma once

#include "comkit/registrar.h"
#include "comkit/registry_target.h"
#include "platform/win32.h"

namespace ttmx::test {

inline constexpr wchar_t kClassScript[] =
    L"HKCR\r\n"
    L"{\r\n"
    L"\tTest.Thing.1 = s 'Thing Class'\r\n"
    L"\t{\r\n"
    L"\t\tCLSID = s '{11111111-2222-3333-4444-555555555555}'\r\n"
    L"\t}\r\n"
    L"\tTest.Thing = s 'Thing Class'\r\n"
    L"\t{\r\n"
    L"\t\tCurVer = s 'Test.Thing.1'\r\n"
    L"\t}\r\n"
    L"\tNoRemove CLSID\r\n"
    L"\t{\r\n"
    L"\t\tForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'\r\n"
    L"\t\t{\r\n"
    L"\t\t\tProgID = s 'Test.Thing.1'\r\n"
    L"\t\t\tVersionIndependentProgID = s 'Test.Thing'\r\n"
    L"\t\t\tForceRemove 'Programmable'\r\n"
    L"\t\t\tInprocServer32 = s '%MODULE%'\r\n"
    L"\t\t\t{\r\n"
    L"\t\t\t\tval ThreadingModel = s 'Free'\r\n"
    L"\t\t\t}\r\n"
    L"\t\t}\r\n"
    L"\t}\r\n"
    L"}\r\n";

// The class key that the script writes.
inline constexpr wchar_t kClassScriptKey[] = L"CLSID\\{11111111-2222-3333-4444-555555555555}";

inline HRESULT RegisterClassScript(comkit::RegistryTarget& target, const wchar_t* module) {
    return comkit::UpdateRegistryFromScript(kClassScript, module, TRUE, target);
}
inline HRESULT UnregisterClassScript(comkit::RegistryTarget& target, const wchar_t* module) {
    return comkit::UpdateRegistryFromScript(kClassScript, module, FALSE, target);
}

}  // namespace ttmx::test
