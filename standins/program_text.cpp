/*
 * Turns values, result codes and text into the forms that programs print, and loads a plant from a
 * path. The two UTF-8 converters work code point by code point and handle both 16-bit and 32-bit
 * wchar_t. LoadPlantFile reads the raw bytes, leaves decoding and parsing to ReadPlantFileUtf8,
 * and uses ToUtf8 to put the wide reason into its narrow message. The functions keep no state
 * between calls.
 */
#include "standins/program_text.h"

#include <cstdio>
#include <optional>

#include "standins/fake_generic_proxy.h"
#include "standins/plant_file.h"
#include "standins/tag_value_notation.h"

namespace ttmx::standins {

std::wstring FormatValue(const VARIANT& value) {
    if (std::optional<std::wstring> text = FormatTagValue(value)) {
        return *text;
    }
    // Large enough for the longest result: a VARTYPE has 16 bits, so "vt:65535" and its terminator
    // take 9 characters.
    wchar_t text[16];
    std::swprintf(text, 16, L"vt:%u", static_cast<unsigned>(value.vt));
    return text;
}

std::wstring FormatResult(HRESULT hr) {
    struct Known {
        HRESULT hr;
        const wchar_t* name;
    };
    static const Known known[] = {
        {S_OK, L"S_OK"},
        {S_FALSE, L"S_FALSE"},
        {E_FAIL, L"E_FAIL"},
        {E_INVALIDARG, L"E_INVALIDARG"},
        {E_POINTER, L"E_POINTER"},
        {RPC_E_DISCONNECTED, L"RPC_E_DISCONNECTED"},
        {kHostUnreachable, L"RPC server unavailable"},
        {REGDB_E_CLASSNOTREG, L"REGDB_E_CLASSNOTREG"},
    };
    wchar_t text[48];
    // The cast makes a negative failure code print as its bit pattern, so E_FAIL gives 0x80004005.
    std::swprintf(text, 48, L"0x%08X", static_cast<unsigned>(hr));
    std::wstring result = text;
    // The loop does not stop at a match, so each code may stand in the table once; a second entry
    // would append a second name.
    for (const Known& k : known) {
        if (k.hr == hr) {
            result += L" ";
            result += k.name;
        }
    }
    return result;
}

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned long c = static_cast<unsigned long>(text[i]);
        // Wide strings are UTF-16 on Windows: join surrogate pairs.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            const unsigned long low = static_cast<unsigned long>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // The code point's size picks one to four bytes, the lead byte taking the top bits and
        // each later byte six more. U+20AC takes three: E2 82 AC.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring FromUtf8(std::string_view text) {
    std::wstring wide;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes follow. A stray continuation byte, 80 to BF, gets 0
        // and so stands for itself.
        const int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        unsigned long c = extra == 0 ? byte : byte & (0x3F >> extra);
        // The last byte of the sequence must lie inside the text; otherwise the loop below does
        // not run and nothing past the end is read.
        bool valid = extra == 0 || i + extra < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            // The loop may already have shifted bits into c, so it is reset to the lead byte.
            // Advancing by one lets the bytes after it be decoded afresh: E2 82 'z' becomes
            // U+00E2, U+0082 and 'z'.
            c = byte;
            i += 1;
        } else {
            i += 1 + extra;
        }
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            c -= 0x10000;
            wide += static_cast<wchar_t>(0xD800 + (c >> 10));
            wide += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(c);
        }
    }
    return wide;
}

std::shared_ptr<SimulatedPlant> LoadPlantFile(const std::string& path, std::string* error) {
    // Binary mode keeps Windows from translating line ends, so the reader gets the bytes as
    // stored. The failure paths write through error unchecked, so it must not be null.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot open the plant file '" + path + "'";
        return nullptr;
    }
    std::string text;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, read);
    }
    std::fclose(file);
    std::wstring reason;
    std::shared_ptr<SimulatedPlant> plant = ReadPlantFileUtf8(text, &reason);
    if (!plant) {
        *error = path + ": " + ToUtf8(reason);
    }
    return plant;
}

}  // namespace ttmx::standins
