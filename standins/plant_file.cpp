#include "standins/plant_file.h"

#include <map>
#include <string>
#include <vector>

#include "standins/names.h"
#include "standins/tag_value_notation.h"
#include "standins/unicode_text.h"

namespace ttmx::standins {

namespace {

// Splits a line into tokens; false on an unterminated quote. Blanks inside double quotes belong
// to the token ("" there is one quote); a '#' outside quotes ends the line.
bool Tokenize(std::wstring_view line, std::vector<std::wstring>* tokens) {
    // Counting '\r' as a blank lets text with CRLF line ends read the same as text with LF.
    auto isBlank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r'; };
    size_t i = 0;
    while (i < line.size()) {
        if (isBlank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == L'#') {
            break;
        }
        std::wstring token;
        bool quoted = false;
        for (; i < line.size() && (quoted || !isBlank(line[i])); ++i) {
            if (line[i] != L'"') {
                token += line[i];
            } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
                // Both quotes of the pair are consumed: "a""b" gives a"b. Without the extra step
                // the second one would close the quoted part.
                token += L'"';
                ++i;
            } else {
                quoted = !quoted;
            }
        }
        if (quoted) {
            return false;
        }
        // A token may be empty: a lone "" between blanks is pushed as an empty string, so it still
        // counts as an argument.
        tokens->push_back(std::move(token));
    }
    return true;
}

bool IsControl(wchar_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// Why `name` cannot name a host, server, tag or property; empty when it can.
std::wstring NameProblem(const wchar_t* what, const std::wstring& name) {
    if (name.empty()) {
        return std::wstring(what) + L" name is empty";
    }
    if (name.size() > kMaxPlantNameLength) {
        return std::wstring(what) + L" name is longer than " + std::to_wstring(kMaxPlantNameLength) +
               L" characters";
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (IsControl(name[i])) {
            return std::wstring(what) + L" name '" + name.substr(0, i) + L"...' holds a control character";
        }
    }
    return {};
}

class PlantFileReader {
  public:
    explicit PlantFileReader(SimulatedPlant& plant) : m_plant(plant) {}

    // Applies the statement of line `line`; on failure returns the reason.
    std::wstring Apply(const std::vector<std::wstring>& t, size_t line) {
        const std::wstring& keyword = t[0];
        if (keyword == L"host") {
            return Host(t);
        }
        if (keyword == L"server") {
            return Server(t, line);
        }
        if (keyword == L"tag") {
            return Tag(t);
        }
        if (keyword == L"property") {
            if (t.size() != 5) {
                return L"property needs a server, a tag, a name and a value";
            }
            if (std::wstring problem = NameProblem(L"property", t[3]); !problem.empty()) {
                return problem;
            }
            comkit::CComVariant value;
            if (!ParseTagValue(t[4], &value)) {
                return L"bad value '" + t[4] + L"'";
            }
            return m_plant.AddProperty(t[1], t[2], t[3], value.Get()) ? std::wstring()
                                                                      : L"unknown server or tag";
        }
        if (keyword == L"area" || keyword == L"type") {
            if (t.size() != 3) {
                return keyword + L" needs a server and a name";
            }
            bool known = keyword == L"area" ? m_plant.AddAreaPrefix(t[1], t[2]) : m_plant.AddType(t[1], t[2]);
            return known ? std::wstring() : L"unknown server '" + t[1] + L"'";
        }
        if (keyword == L"tagstate") {
            LONG id = 0;
            if (t.size() != 4 || !ParseInteger(t[2], &id)) {
                return L"tagstate needs a server, a numeric id and a name";
            }
            return m_plant.AddTagState(t[1], id, t[3]) ? std::wstring() : L"unknown server '" + t[1] + L"'";
        }
        return L"unknown statement '" + keyword + L"'";
    }

  private:
    std::wstring Server(const std::vector<std::wstring>& t, size_t line) {
        if (t.size() != 3 && t.size() != 4) {
            return L"server needs a name, PC1 and an optional PC2";
        }
        const std::wstring& name = t[1];
        const std::wstring pc2 = t.size() == 4 ? t[3] : std::wstring();
        if (std::wstring problem = NameProblem(L"server", name); !problem.empty()) {
            return problem;
        }
        for (size_t i = 2; i < t.size(); ++i) {
            if (std::wstring problem = NameProblem(L"host", t[i]); !problem.empty()) {
                return problem;
            }
        }
        if (auto first = m_serverLines.find(name); first != m_serverLines.end()) {
            return L"server '" + name + L"' is declared twice (first on line " + std::to_wstring(first->second) +
                   L")";
        }
        if (!pc2.empty() && SameName(t[2], pc2)) {
            return L"server '" + name + L"' has one host, '" + t[2] + L"', as PC1 and PC2";
        }
        for (size_t i = 2; i < t.size(); ++i) {
            if (auto other = m_hostServers.find(t[i]); other != m_hostServers.end()) {
                return L"host '" + t[i] + L"' is already a host of server '" + other->second.first + L"' (line " +
                       std::to_wstring(other->second.second) + L")";
            }
        }
        m_serverLines.emplace(name, line);
        for (size_t i = 2; i < t.size(); ++i) {
            m_hostServers.emplace(t[i], std::make_pair(name, line));
        }
        m_plant.AddServer(name, t[2], pc2);
        return {};
    }

    std::wstring Host(const std::vector<std::wstring>& t) {
        if (t.size() < 2 || t.size() > 3) {
            return L"host needs a name and an optional up or down";
        }
        if (std::wstring problem = NameProblem(L"host", t[1]); !problem.empty()) {
            return problem;
        }
        bool up = true;
        if (t.size() == 3) {
            if (t[2] != L"up" && t[2] != L"down") {
                return L"host state must be up or down";
            }
            up = t[2] == L"up";
        }
        m_plant.AddHost(t[1], up);
        return {};
    }

    std::wstring Tag(const std::vector<std::wstring>& t) {
        if (t.size() < 4) {
            return L"tag needs a server, a name and a value";
        }
        if (std::wstring problem = NameProblem(L"tag", t[2]); !problem.empty()) {
            return problem;
        }
        TagRecord tag;
        if (!ParseTagValue(t[3], &tag.value)) {
            return L"bad value '" + t[3] + L"'";
        }
        for (size_t i = 4; i < t.size(); ++i) {
            const size_t eq = t[i].find(L'=');
            const std::wstring key = eq == std::wstring::npos ? t[i] : t[i].substr(0, eq);
            const std::wstring text = eq == std::wstring::npos ? std::wstring() : t[i].substr(eq + 1);
            bool ok = eq != std::wstring::npos;
            if (ok && key == L"quality") {
                ok = ParseInteger(text, &tag.quality);
            } else if (ok && key == L"state") {
                ok = ParseInteger(text, &tag.state);
            } else if (ok && key == L"time") {
                ok = ParseNumber(text, &tag.timeStamp);
            } else if (ok && key == L"unit") {
                tag.unit = text;
            } else {
                ok = false;
            }
            if (!ok) {
                return L"bad tag attribute '" + t[i] + L"'";
            }
        }
        return m_plant.SetTag(t[1], t[2], tag) ? std::wstring() : L"unknown server '" + t[1] + L"'";
    }

    SimulatedPlant& m_plant;
    std::map<std::wstring, size_t, NameLess> m_serverLines;                         // server -> its line
    std::map<std::wstring, std::pair<std::wstring, size_t>, NameLess> m_hostServers;  // host -> server, line
};

}  // namespace

std::shared_ptr<SimulatedPlant> ReadPlantFile(std::wstring_view text, std::wstring* error) {
    auto plant = std::make_shared<SimulatedPlant>();
    PlantFileReader reader(*plant);
    size_t lineNumber = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos) {
            end = text.size();
        }
        ++lineNumber;
        std::vector<std::wstring> tokens;
        std::wstring reason;
        if (end - start > kMaxPlantLineLength) {
            reason = L"longer than " + std::to_wstring(kMaxPlantLineLength) + L" characters";
        } else if (!Tokenize(text.substr(start, end - start), &tokens)) {
            reason = L"unterminated quote";
        } else if (!tokens.empty()) {
            reason = reader.Apply(tokens, lineNumber);
        }
        if (!reason.empty()) {
            if (error) {
                *error = L"line " + std::to_wstring(lineNumber) + L": " + reason;
            }
            return nullptr;
        }
        start = end + 1;
    }
    return plant;
}

std::shared_ptr<SimulatedPlant> ReadPlantFileUtf8(std::string_view bytes, std::wstring* error) {
    std::wstring text;
    size_t lineNumber = 0;
    for (size_t start = 0; start <= bytes.size();) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            end = bytes.size();
        }
        ++lineNumber;
        const std::string_view line = bytes.substr(start, end - start);
        std::wstring wide;
        size_t bad = 0;
        std::wstring reason;
        if (line.size() > 4 * kMaxPlantLineLength) {
            // More bytes than that many characters can take: refused before it is converted.
            reason = L"line " + std::to_wstring(lineNumber) + L": longer than " +
                     std::to_wstring(kMaxPlantLineLength) + L" characters";
        } else if (!Utf8ToUnicode(line, &wide, &bad)) {
            size_t column = 1;
            for (size_t i = 0; i < bad; ++i) {
                column += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
            }
            reason = L"line " + std::to_wstring(lineNumber) + L", column " + std::to_wstring(column) +
                     L": not valid UTF-8";
        }
        if (!reason.empty()) {
            if (error) {
                *error = reason;
            }
            return nullptr;
        }
        text += wide;
        if (end < bytes.size()) {
            text += L'\n';
        }
        start = end + 1;
    }
    return ReadPlantFile(text, error);
}

}  // namespace ttmx::standins
