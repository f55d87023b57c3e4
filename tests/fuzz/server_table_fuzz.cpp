// For tests: the server data table that the multi-client service hands over, as another process
// might send it: any variant type, element type, number of dimensions, bounds, cell types and
// lengths, loaded up to four times in a row into one core. After every load the table must be
// sound (every key a prefix ending in "::", every entry with a first host and a registration, as
// many registrations as entries); a well-formed table must give exactly its rows, and loading it
// again must change nothing. When the core is gone nothing is left registered.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "comkit/bstr.h"
#include "comkit/critical_section.h"
#include "comkit/variant.h"
#include "core/lto_mx_base.h"
#include "core/server_prefix.h"
#include "platform/win32.h"
#include "standins/standin_services.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/core_settings.h"
#include "tests/support/core_test_peer.h"

namespace ttmx::fuzz {
namespace {

constexpr LONG kColumns = 4;  // PC1, server name, not read, PC2
constexpr uint32_t kMostElements = 4096;

const wchar_t* const kNames[] = {L"PC7A",         L"pc7a", L"PC7B", L"Plant7", L"PLANT7",   L"Plant7::",
                                 L"Plant8",       L"P",    L"::",   L"",       L"@default", L"localhost",
                                 L"x\u00e4\u00df"};

// What the table says, as far as the core reads it; `wellFormed` when every row must load.
struct TableOracle {
    bool wellFormed = true;
    std::vector<std::wstring> prefixes, pc1s, pc2s;
};

std::wstring MakeText(FuzzInput& input) {
    if (input.Byte() % 8 != 0) {
        return input.Pick(kNames);
    }
    std::wstring text(input.Below(300), L'a');
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(input.Byte() % 4 == 0 ? L':' : L'A' + input.Byte() % 58);
    }
    return text;
}

// One cell: a string most of the time, else a number, nothing, a null or a null string.
void MakeCell(FuzzInput& input, VARIANT* cell, std::wstring* text) {
    switch (input.Byte() % 8) {
        case 0:
            cell->vt = VT_I4;
            cell->lVal = static_cast<LONG>(input.U32());
            return;
        case 1:
            cell->vt = VT_NULL;
            return;
        case 2:
            cell->vt = VT_BSTR;
            cell->bstrVal = nullptr;
            return;
        case 3:
            return;  // VT_EMPTY
        default:
            *text = MakeText(input);
            cell->vt = VT_BSTR;
            cell->bstrVal = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
            return;
    }
}

LONG MakeLowerBound(FuzzInput& input, TableOracle* oracle) {
    static constexpr LONG kBounds[] = {-1, 1, std::numeric_limits<LONG>::min(),
                                       std::numeric_limits<LONG>::max()};
    if (input.Byte() % 8 != 0) {
        return 0;
    }
    oracle->wellFormed = false;
    return input.Flag() ? static_cast<LONG>(input.U32()) : input.Pick(kBounds);
}

ULONG MakeCount(FuzzInput& input) {
    static constexpr ULONG kExtremes[] = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    return input.Byte() % 16 == 0 ? input.Pick(kExtremes) : input.Byte() % 9;
}

// Builds the table described by the input into *table; false when the platform refused the array.
bool MakeTable(FuzzInput& input, VARIANT* table, TableOracle* oracle) {
    static constexpr VARTYPE kElementTypes[] = {VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_VARIANT,
                                                VT_VARIANT, VT_I4,      VT_BSTR,    VT_UI1};
    static constexpr VARTYPE kLabels[] = {VT_I4, VT_EMPTY, VT_ARRAY | VT_BSTR, VT_ARRAY | VT_I4};
    const VARTYPE elementType = input.Pick(kElementTypes);
    const UINT dimensions = input.Byte() % 8 == 0 ? 1 + input.Below(3) : 2;
    SAFEARRAYBOUND bounds[3] = {};
    uint64_t elements = 1;  // saturates just above kMostElements
    for (UINT d = 0; d < dimensions; ++d) {
        bounds[d].lLbound = MakeLowerBound(input, oracle);
        bounds[d].cElements = MakeCount(input);
        elements = std::min<uint64_t>(elements * bounds[d].cElements, kMostElements + 1);
    }
    if (elements > kMostElements) {  // keep the storage small: no element at all in the last dimension
        bounds[dimensions - 1].cElements = 0;
        elements = 0;
    }
    const VARTYPE label = input.Byte() % 8 == 0 ? input.Pick(kLabels) : VARTYPE(VT_ARRAY | VT_VARIANT);
    if (elementType != VT_VARIANT || dimensions != 2 || label != (VT_ARRAY | VT_VARIANT)) {
        oracle->wellFormed = false;
    }
    const ULONG columns = bounds[0].cElements;
    const ULONG rows = dimensions == 2 ? bounds[1].cElements : 0;
    if (columns < kColumns || rows == 0 || rows > 0x7FFFFFFFu) {
        oracle->wellFormed = false;
    }
    SAFEARRAY* array = SafeArrayCreate(elementType, dimensions, bounds);
    if (!array) {
        return false;
    }
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        return false;
    }
    for (uint64_t i = 0; i < elements; ++i) {
        if (elementType == VT_VARIANT) {
            VARIANT* cell = static_cast<VARIANT*>(data) + i;
            std::wstring text;
            MakeCell(input, cell, &text);
            if (oracle->wellFormed) {
                const uint64_t column = i % columns;
                const bool textCell = cell->vt == VT_BSTR && !text.empty();
                if (column == 0) {
                    oracle->pc1s.push_back(textCell ? text : L"");
                    oracle->wellFormed = textCell;
                } else if (column == 1) {
                    oracle->prefixes.push_back(textCell ? text + L"::" : L"");
                    oracle->wellFormed = textCell;
                } else if (column == 3) {
                    oracle->pc2s.push_back(textCell ? text : L"");
                }
            }
        } else if (elementType == VT_BSTR) {
            const std::wstring text = MakeText(input);
            static_cast<BSTR*>(data)[i] = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        } else if (elementType == VT_I4) {
            static_cast<LONG*>(data)[i] = static_cast<LONG>(input.U32());
        } else {
            static_cast<uint8_t*>(data)[i] = input.Byte();
        }
    }
    SafeArrayUnaccessData(array);
    table->vt = label;
    if (label == VT_I4 || label == VT_EMPTY) {
        SafeArrayDestroy(array);
        table->lVal = 7;
    } else {
        table->parray = array;
    }
    return true;
}

// Two rows whose prefixes differ only in letter case replace each other on every load.
bool HasTwinPrefixes(const TableOracle& oracle) {
    for (size_t i = 0; i < oracle.prefixes.size(); ++i) {
        for (size_t j = i + 1; j < oracle.prefixes.size(); ++j) {
            if (CompareNoCase(oracle.prefixes[i].c_str(), oracle.prefixes[j].c_str()) == 0) {
                return true;
            }
        }
    }
    return false;
}

struct EntrySnapshot {
    std::wstring prefix, pc1, pc2;
    DWORD cookie;
    const CServerEntryMx* address;
    bool operator==(const EntrySnapshot&) const = default;
};

std::vector<EntrySnapshot> Snapshot(CLtoMxBase& core) {
    std::vector<EntrySnapshot> entries;
    ServersLock lock(CLtoMxBaseTestPeer::TableLock(core));
    for (const auto& [key, entry] : CLtoMxBaseTestPeer::Table(core)) {
        entries.push_back({std::wstring(TextOf(key)), std::wstring(TextOf(entry.m_bstrPC1)),
                           std::wstring(TextOf(entry.m_bstrPC2)), entry.RedundancyCookie(), &entry});
    }
    return entries;
}

void CheckSound(CLtoMxBase& core, standins::StandinServices& services) {
    const std::vector<EntrySnapshot> entries = Snapshot(core);
    for (const EntrySnapshot& entry : entries) {
        FUZZ_CHECK(entry.prefix.size() > 2 && entry.prefix.ends_with(L"::"));
        FUZZ_CHECK(!entry.pc1.empty());
        FUZZ_CHECK(entry.cookie != 0);
    }
    FUZZ_CHECK(services.RedundancyState().RegistrationCount() == entries.size());
}

// A well-formed table gives exactly its rows; an entry kept from an earlier load keeps the spelling
// of its key, and the host names of a kept entry may differ in letter case.
void CheckRows(const std::vector<EntrySnapshot>& entries, const TableOracle& oracle) {
    FUZZ_CHECK(entries.size() == oracle.prefixes.size());
    for (size_t row = 0; row < oracle.prefixes.size(); ++row) {
        bool found = false;
        for (const EntrySnapshot& entry : entries) {
            if (CompareNoCase(entry.prefix.c_str(), oracle.prefixes[row].c_str()) == 0) {
                FUZZ_CHECK(CompareNoCase(entry.pc1.c_str(), oracle.pc1s[row].c_str()) == 0);
                FUZZ_CHECK(CompareNoCase(entry.pc2.c_str(), oracle.pc2s[row].c_str()) == 0);
                found = true;
            }
        }
        FUZZ_CHECK(found);
    }
}

void LoadTables(FuzzInput& input) {
    standins::StandinServices services;
    FUZZ_CHECK(services.Status() == S_OK);
    {
        CLtoMxBase core;
        test::ConfigureCore(core, {.name = L"Fuzz",
                                   .projectPath = test::kTestProjectPath,
                                   .redundancyState = &services.RedundancyState()});
        const int loads = 1 + input.Byte() % 4;
        for (int load = 0; load < loads && !input.AtEnd(); ++load) {
            const bool refuseRegistration = input.Byte() % 16 == 0;
            if (refuseRegistration) {
                services.RedundancyState().FailQueryMasterFor(input.Pick(kNames), E_ACCESSDENIED);
            }
            TableOracle oracle;
            comkit::CComVariant table;
            if (!MakeTable(input, table.put(), &oracle)) {
                continue;
            }
            services.MCInfo().SetRawTable(table.Get());
            const HRESULT hr = core.ReadHosts();
            CheckSound(core, services);
            if (oracle.wellFormed && !refuseRegistration && !HasTwinPrefixes(oracle)) {
                FUZZ_CHECK(hr == S_OK);
                const std::vector<EntrySnapshot> loaded = Snapshot(core);
                CheckRows(loaded, oracle);
                const size_t registrations = services.RedundancyState().Log().CountOf(L"QueryMaster2");
                FUZZ_CHECK(core.ReadHosts() == S_OK);
                FUZZ_CHECK(Snapshot(core) == loaded);
                FUZZ_CHECK(services.RedundancyState().Log().CountOf(L"QueryMaster2") == registrations);
            }
            services.RedundancyState().ClearQueryMasterFailures();
        }
    }
    FUZZ_CHECK(services.RedundancyState().RegistrationCount() == 0);
}

}  // namespace
}  // namespace ttmx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ttmx::fuzz::EnterApartment();
    ttmx::fuzz::FuzzInput input(data, size);
    ttmx::fuzz::LoadTables(input);
    return 0;
}
