/*
 * Builds a simulated plant from text, line by line. ReadPlantFile cuts out each line, Tokenize
 * splits it, and PlantFileReader applies the tokens to the new plant at once, which is why a tag
 * or property finds only servers from earlier lines. Failures travel up as a reason text, with an
 * empty string for success; the first one ends the reading and the partly built plant is dropped.
 */
#include "standins/plant_file.h"

#include <string>
#include <vector>

#include "standins/tag_value_notation.h"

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

class PlantFileReader {
  public:
    explicit PlantFileReader(SimulatedPlant& plant) : m_plant(plant) {}

    // Applies one statement; on failure returns the reason.
    std::wstring Apply(const std::vector<std::wstring>& t) {
        // Needs at least one token; ReadPlantFile does not pass on blank or comment lines.
        const std::wstring& keyword = t[0];
        if (keyword == L"host") {
            return Host(t);
        }
        if (keyword == L"server") {
            if (t.size() != 3 && t.size() != 4) {
                return L"server needs a name, PC1 and an optional PC2";
            }
            // AddServer replaces a server of the same name, so a repeated statement also drops the
            // tags, areas, types and states read for it so far.
            m_plant.AddServer(t[1], t[2], t.size() == 4 ? std::wstring_view(t[3]) : std::wstring_view());
            return {};
        }
        if (keyword == L"tag") {
            return Tag(t);
        }
        if (keyword == L"property") {
            if (t.size() != 5) {
                return L"property needs a server, a tag, a name and a value";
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
    // A later statement for the same host sets its state again; without up or down it sets the
    // host up, even if it was down.
    std::wstring Host(const std::vector<std::wstring>& t) {
        if (t.size() < 2 || t.size() > 3) {
            return L"host needs a name and an optional up or down";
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

    // Fills a complete record before the plant is touched, so a bad attribute leaves no half-made
    // tag. Attributes not given keep the defaults of TagRecord. Repeating a tag replaces its whole
    // record, including properties added in between.
    std::wstring Tag(const std::vector<std::wstring>& t) {
        if (t.size() < 4) {
            return L"tag needs a server, a name and a value";
        }
        TagRecord tag;
        if (!ParseTagValue(t[3], &tag.value)) {
            return L"bad value '" + t[3] + L"'";
        }
        for (size_t i = 4; i < t.size(); ++i) {
            // Splits at the first '=' only, so the text may hold more of them: unit=a=b gives the
            // key unit and the text a=b. A token without '=' is rejected.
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

    // Not owned: the plant must outlive the reader.
    SimulatedPlant& m_plant;
};

}  // namespace

std::shared_ptr<SimulatedPlant> ReadPlantFile(std::wstring_view text, std::wstring* error) {
    auto plant = std::make_shared<SimulatedPlant>();
    PlantFileReader reader(*plant);
    size_t lineNumber = 0;
    size_t start = 0;
    // With <=, empty text is read as one empty line and gives an empty plant. After a final
    // newline, start equals the size, and one more empty line is read without effect.
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos) {
            end = text.size();
        }
        ++lineNumber;
        std::vector<std::wstring> tokens;
        std::wstring reason;
        if (!Tokenize(text.substr(start, end - start), &tokens)) {
            reason = L"unterminated quote";
        } else if (!tokens.empty()) {
            reason = reader.Apply(tokens);
        }
        if (!reason.empty()) {
            // Written only on failure; after a success *error holds whatever the caller had in it.
            if (error) {
                *error = L"line " + std::to_wstring(lineNumber) + L": " + reason;
            }
            return nullptr;
        }
        // For the last line end is the text's size, so start moves past it and the loop ends.
        start = end + 1;
    }
    return plant;
}

}  // namespace ttmx::standins
