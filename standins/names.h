// How the stand-in services compare host and server names: as the runtime's services compare
// computer names, without regard to letter case, by the names' upper-case forms (the form in
// which GetComputerNameW gives a computer's name).
#pragma once

#include <string>
#include <string_view>

namespace ttmx::standins {

// The name in upper case (std::towupper, character by character): the form under which a
// name is looked up in a table keyed by it.
std::wstring UpperCaseName(std::wstring_view name);

// Whether two names are the same name: equal in upper case.
bool SameName(std::wstring_view a, std::wstring_view b);

// Strict weak order of names by their upper-case forms; transparent, for maps keyed by host or
// server name.
struct NameLess {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const;
};

}  // namespace ttmx::standins
