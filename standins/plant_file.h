// Plant files: a simulated plant (standins/simulated_plant.h) written as text, for the demo
// host's --plant option and for tests.
//
// One statement per line, '#' starts a comment, tokens are separated by blanks; blanks inside
// double quotes belong to the token, anywhere in it ("bstr:two words", unit="m 3"), and "" inside
// quotes is one quote.
//   host <name> [up|down]
//   server <name> <pc1> [<pc2>]        hosts named here are added (up) unless declared before
//   tag <server> <tag> <value> [quality=<n>] [unit=<text>] [state=<n>] [time=<days>]
//   property <server> <tag> <name> <value>
//   area <server> <prefix>
//   type <server> <name>
//   tagstate <server> <id> <name>
// Values are in the value notation (standins/tag_value_notation.h): i4:<integer>, r8:<number>,
// bool:true|false, bstr:<text>, empty. The server of a tag, property, area, type or tag state
// statement must be declared before it, and so must the tag of a property statement.
// A file that describes no plant is refused, with the line and the reason: a server declared
// twice, a server whose PC1 and PC2 are one host, a host named by two servers (names compare
// without letter case, as everywhere in the system), a host, server, tag or property name that is
// empty, holds a control character or is longer than kMaxPlantNameLength, a line longer than
// kMaxPlantLineLength, and (read from bytes) text that is not UTF-8. Example:
//   server Plant7 PC7A PC7B
//   tag Plant7 Motor1.Speed r8:1450 unit=rpm quality=192
//   property Plant7 Motor1.Speed Description "bstr:Speed of motor 1"
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "standins/simulated_plant.h"

namespace ttmx::standins {

// Characters of one line, and of a name.
inline constexpr size_t kMaxPlantLineLength = 4096;
inline constexpr size_t kMaxPlantNameLength = 256;

// The plant that `text` describes; null with "line <n>: <reason>" in *error (when given) if the
// text is malformed.
std::shared_ptr<SimulatedPlant> ReadPlantFile(std::wstring_view text, std::wstring* error = nullptr);
// The same for a plant file's bytes, which must be UTF-8: a sequence that is not gives
// "line <n>, column <c>: not valid UTF-8", the column counted in characters from 1.
std::shared_ptr<SimulatedPlant> ReadPlantFileUtf8(std::string_view bytes, std::wstring* error = nullptr);

}  // namespace ttmx::standins
