// For tests: the project manager's state reply, as another process might send it. Each input
// reads one item of a reply with GetXmlTagValue into a buffer of exactly the given capacity
// (checked against a plain reading of the same rule), then hands replies to GetBasicOltrixData
// and to a core's GetProject over the stand-ins and checks what they derive: "Multi Client" in
// Type makes a multi-client (never a client), "Client" in PMRole a client station, a missing or
// empty item keeps the old flag and makes GetBasicOltrixData's result 1, and the own prefix is the
// server's with "::".
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/critical_section.h"
#include "config/project_info.h"
#include "core/lto_mx_base.h"
#include "core/server_prefix.h"
#include "platform/win32.h"
#include "standins/standin_services.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/core_settings.h"
#include "tests/support/core_test_peer.h"

namespace ttmx::fuzz {
namespace {

const wchar_t* const kPieces[] = {L"<Type>",
                                  L"</Type>",
                                  L"<PMRole>",
                                  L"</PMRole>",
                                  L"<ProjectState>",
                                  L"</ProjectState>",
                                  L"Multi Client",
                                  L"MULTI CLIENT",
                                  L"Client",
                                  L"client ",
                                  L"Server",
                                  L"Run Time",
                                  L"Single Server",
                                  L"<",
                                  L"</",
                                  L">",
                                  L"<type>",
                                  L"x",
                                  L"\u00e9",
                                  L"<Type><Type>",
                                  L"</Type></Type>"};

std::wstring MakeText(FuzzInput& input, size_t mostPieces) {
    std::wstring text;
    const size_t pieces = input.Below(static_cast<uint32_t>(mostPieces));
    for (size_t i = 0; i < pieces; ++i) {
        switch (input.Byte() % 8) {
            case 0:
                text += static_cast<wchar_t>(input.Byte() % 8 == 0 ? 0 : 0x20 + input.Byte());
                break;
            case 1:
                text.append(input.Byte() % 120, static_cast<wchar_t>(L'a' + input.Byte() % 26));
                break;
            default:
                text += input.Pick(kPieces);
                break;
        }
    }
    return text;
}

// The rule written out plainly: the first "<tag>" (cut to 99 characters), the first "</tag>" (cut
// likewise) after it; the text ends at its first terminator.
bool ReadItem(const std::wstring& reply, const std::wstring& tag, std::wstring* value) {
    const std::wstring text(reply.c_str());
    const std::wstring opening = (L"<" + tag + L">").substr(0, 99);
    const std::wstring closing = (L"</" + tag + L">").substr(0, 99);
    const size_t open = text.find(opening);
    if (open == std::wstring::npos) {
        return false;
    }
    const size_t close = text.find(closing, open + opening.size());
    if (close == std::wstring::npos) {
        return false;
    }
    *value = text.substr(open + opening.size(), close - open - opening.size());
    return true;
}

void CheckItemReading(FuzzInput& input) {
    const std::wstring reply = MakeText(input, 12);
    const std::wstring tag = input.Byte() % 4 == 0 ? MakeText(input, 3) : std::wstring(input.Pick(kPieces));
    const size_t capacity = input.Below(300);
    std::vector<wchar_t> buffer(capacity, L'#');  // exactly the capacity, so a write past it is seen
    const bool found =
        GetXmlTagValue(reply.c_str(), tag.c_str(), capacity ? buffer.data() : nullptr, capacity);
    std::wstring value;
    FUZZ_CHECK(found == ReadItem(reply, tag, &value));
    if (capacity == 0) {
        return;
    }
    const size_t kept = found ? std::min(value.size(), capacity - 1) : 0;
    FUZZ_CHECK(std::wstring(buffer.data(), kept) == value.substr(0, kept));
    FUZZ_CHECK(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(kept), buffer.end(),
                           [](wchar_t c) { return c == L'\0'; }) ||
               (!found && buffer[0] == L'\0'));
}

// The flag an item gives, or `old` when the item is missing or empty.
BOOL ExpectedFlag(const std::wstring& reply, const wchar_t* tag, const wchar_t* trueValue, BOOL old,
                  bool* missing) {
    std::wstring value;
    if (!ReadItem(reply, tag, &value) || value.empty()) {
        *missing = true;
        return old;
    }
    value.resize(std::min<size_t>(value.size(), kTagValueCapacity - 1));
    return EqualsIgnoringAsciiCase(value.c_str(), static_cast<unsigned>(value.size()), trueValue) ? TRUE
                                                                                                  : FALSE;
}

void CheckProject(FuzzInput& input) {
    standins::StandinServices services;
    FUZZ_CHECK(services.Status() == S_OK);
    CLtoMxBase core;
    test::ConfigureCore(core, {.name = L"Fuzz"});
    const std::wstring ownPrefix = services.LocalServer().ServerName() + L"::";
    BOOL multiClient = FALSE;
    BOOL client = FALSE;
    for (int run = 0; run < 2 && !input.AtEnd(); ++run) {
        const std::wstring reply = MakeText(input, 10);
        services.ProjectManager().SetStateReply(reply);

        // The three flags read on their own: a missing or empty item keeps its flag and gives 1.
        BOOL flags[3] = {input.Flag(), input.Flag(), input.Flag()};
        bool missing = false;
        const BOOL expected[3] = {ExpectedFlag(reply, L"Type", L"Multi Client", flags[0], &missing),
                                  ExpectedFlag(reply, L"PMRole", L"Client", flags[1], &missing),
                                  ExpectedFlag(reply, L"ProjectState", L"Run Time", flags[2], &missing)};
        FUZZ_CHECK(GetBasicOltrixData(nullptr, &flags[0], &flags[1], &flags[2], nullptr, L"Fuzz") ==
                   (missing ? S_FALSE : S_OK));
        FUZZ_CHECK(std::equal(flags, flags + 3, expected));

        // The core's role from the same reply; the project data are complete, so it succeeds.
        bool ignored = false;
        multiClient = ExpectedFlag(reply, L"Type", L"Multi Client", multiClient, &ignored);
        client = ExpectedFlag(reply, L"PMRole", L"Client", client, &ignored);
        if (multiClient) {
            client = FALSE;
        }
        FUZZ_CHECK(core.GetProject() == S_OK);
        const CLtoMxBaseTestPeer::Settings seen = CLtoMxBaseTestPeer::SettingsOf(core);
        FUZZ_CHECK(seen.isMultiClient == multiClient);
        FUZZ_CHECK(seen.isClient == client);
        FUZZ_CHECK(seen.projectPath.value_or(L"") == standins::kDefaultProjectFilePath);
        const std::wstring prefix = seen.ownPrefix.value_or(L"");
        if (!multiClient) {
            FUZZ_CHECK(prefix == ownPrefix);
        }
        FUZZ_CHECK(prefix.empty() || prefix.ends_with(L"::"));
    }
}

}  // namespace
}  // namespace ttmx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ttmx::fuzz::EnterApartment();
    ttmx::fuzz::FuzzInput input(data, size);
    ttmx::fuzz::CheckItemReading(input);
    ttmx::fuzz::CheckProject(input);
    return 0;
}
