#include "standins/fake_tag_table_server.h"
#include "core/lock_kinds.h"

#include "comkit/variant.h"

namespace ttmx::standins {

// These names become the method names in the call log. The switch has no default, so a compiler
// can warn about a new enumerator that was left out; a value outside the enumeration gives an
// empty name.
const wchar_t* MethodName(TagTableMethod method) {
    switch (method) {
        case TagTableMethod::ReadTagData:
            return L"ReadTagData";
        case TagTableMethod::GetAllTypes:
            return L"GetAllTypes";
        case TagTableMethod::EnumData:
            return L"EnumData";
        case TagTableMethod::ReadTagProperty:
            return L"ReadTagProperty";
        case TagTableMethod::GetAllAreaPrefixes:
            return L"GetAllAreaPrefixes";
        case TagTableMethod::EnumTagsForTagPointByTag:
            return L"EnumTagsForTagPointByTag";
        case TagTableMethod::ReadTagPropertiesForTagPointByTag:
            return L"ReadTagPropertiesForTagPointByTag";
        case TagTableMethod::GetAvailableTagStates:
            return L"GetAvailableTagStates";
        case TagTableMethod::GetCurrentTagStates:
            return L"GetCurrentTagStates";
    }
    return L"";
}

HRESULT FakeTagTableServer::Create(std::shared_ptr<SimulatedPlant> plant, std::wstring serverName,
                                   std::wstring host, ObjectPtr<FakeTagTableServer>* out) {
    // The plant is required because the methods use m_plant without a check. The object is created
    // empty and gets its plant and names afterwards, so nothing may call it before Create returns.
    if (!out || !plant) {
        return E_POINTER;
    }
    HRESULT hr = CreateObject(out);
    if (FAILED(hr)) {
        return hr;
    }
    (*out)->m_plant = std::move(plant);
    (*out)->m_serverName = std::move(serverName);
    (*out)->m_host = std::move(host);
    return S_OK;
}

bool FakeTagTableServer::Begin(TagTableMethod method, std::vector<LoggedArgument> arguments,
                               HRESULT* forcedFailure) {
    AssertCallOutOfCore(kAllowedNone, "a tag-table server's method");
    m_log.Record(MethodName(method), std::move(arguments));
    HRESULT forced = S_OK;
    if (m_forced.Get(method, &forced) && FAILED(forced)) {
        *forcedFailure = forced;
        return true;
    }
    return false;
}

// With S_FALSE forced, a read that ended in S_OK has filled its outputs and returns S_FALSE; with
// nothing forced, `own` passes through unchanged.
HRESULT FakeTagTableServer::Finish(TagTableMethod method, HRESULT own) {
    HRESULT forced = S_OK;
    return m_forced.Get(method, &forced) ? forced : own;
}

namespace {

using Arg = LoggedArgument;

// Takes the text before the first dot: "Pump1.Speed" gives "Pump1". Without a dot, find returns
// npos and substr returns the whole name.
std::wstring TagPointOf(const std::wstring& tag) {
    return tag.substr(0, tag.find(L'.'));
}

}  // namespace

STDMETHODIMP FakeTagTableServer::ReadTagData(BSTR bstrTagName, VARIANT* pvarValue, LONG* plQuality,
                                             DATE* pdtTimeStamp, BSTR* pbstrUnit) {
    HRESULT hr = S_OK;
    if (Begin(TagTableMethod::ReadTagData,
              {Arg::String(bstrTagName), Arg::Address(pvarValue), Arg::Address(plQuality),
               Arg::Address(pdtTimeStamp), Arg::Address(pbstrUnit)},
              &hr)) {
        return hr;
    }
    auto own = [&]() -> HRESULT {
        if (!pvarValue || !plQuality || !pdtTimeStamp || !pbstrUnit) {
            return E_POINTER;
        }
        std::optional<TagRecord> tag = m_plant->Tag(m_serverName, StringOf(bstrTagName));
        if (!tag && m_answersHostTag && !m_host.empty() && m_plant->Server(m_serverName) &&
            StringOf(bstrTagName) == kAnsweringHostTag) {
            tag.emplace();
            tag->value = comkit::CComVariant(m_host.c_str());
        }
        if (!tag) {
            return E_INVALIDARG;
        }
        BSTR unit = SysAllocStringLen(tag->unit.data(), static_cast<UINT>(tag->unit.size()));
        if (!unit) {
            return E_OUTOFMEMORY;
        }
        HRESULT copied = comkit::CopyVariant(pvarValue, tag->value.Get());
        if (FAILED(copied)) {
            SysFreeString(unit);
            return copied;
        }
        *plQuality = tag->quality;
        *pdtTimeStamp = tag->timeStamp;
        *pbstrUnit = unit;
        return S_OK;
    };
    return Finish(TagTableMethod::ReadTagData, own());
}

STDMETHODIMP FakeTagTableServer::GetAllTypes(BSTR bstrServerPrefix, VARIANT* pvarTypes) {
    HRESULT hr = S_OK;
    if (Begin(TagTableMethod::GetAllTypes, {Arg::String(bstrServerPrefix), Arg::Address(pvarTypes)}, &hr)) {
        return hr;
    }
    auto own = [&]() -> HRESULT {
        if (!pvarTypes) {
            return E_POINTER;
        }
        std::optional<ServerRecord> server = m_plant->Server(m_serverName);
        // Frees what the caller's variant holds, so the variant must come in initialised. A server
        // unknown to the plant then gives an empty list, not an error.
        VariantClear(pvarTypes);
        return comkit::MakeTextList(server ? server->types : std::vector<std::wstring>{}, pvarTypes);
    };
    return Finish(TagTableMethod::GetAllTypes, own());
}

STDMETHODIMP FakeTagTableServer::EnumData(LONG lStartIndex, BSTR bstrServerPrefix, VARIANT* pvarTagNames,
                                          LONG lMaxCount) {
    HRESULT hr = S_OK;
    if (Begin(TagTableMethod::EnumData,
              {Arg::Value(lStartIndex), Arg::String(bstrServerPrefix), Arg::Address(pvarTagNames),
               Arg::Value(lMaxCount)},
              &hr)) {
        return hr;
    }
    auto own = [&]() -> HRESULT {
        if (!pvarTagNames) {
            return E_POINTER;
        }
        // Negative numbers must be stopped before the casts to size_t below, where -1 would become
        // a huge value.
        if (lStartIndex < 0 || lMaxCount < 0) {
            return E_INVALIDARG;
        }
        std::vector<std::wstring> names = m_plant->TagNames(m_serverName);
        std::vector<std::wstring> chosen;
        // Takes one page of the names. With five names, start 1 and maximum 2 choose indexes 1 and
        // 2; a maximum of 0 means no limit, and a start of 5 or more gives an empty list.
        for (size_t i = static_cast<size_t>(lStartIndex); i < names.size(); ++i) {
            if (lMaxCount != 0 && chosen.size() == static_cast<size_t>(lMaxCount)) {
                break;
            }
            chosen.push_back(names[i]);
        }
        VariantClear(pvarTagNames);
        return comkit::MakeTextList(chosen, pvarTagNames);
    };
    return Finish(TagTableMethod::EnumData, own());
}

STDMETHODIMP FakeTagTableServer::ReadTagProperty(BSTR bstrTagName, VARIANT* pvarPropertyName,
                                                 VARIANT* pvarValue) {
    HRESULT hr = S_OK;
    if (Begin(TagTableMethod::ReadTagProperty,
              {Arg::String(bstrTagName), Arg::Address(pvarPropertyName), Arg::Address(pvarValue)}, &hr)) {
        return hr;
    }
    auto own = [&]() -> HRESULT {
        if (!pvarPropertyName || !pvarValue) {
            return E_POINTER;
        }
        if (pvarPropertyName->vt != VT_BSTR) {
            return E_INVALIDARG;
        }
        std::optional<TagRecord> tag = m_plant->Tag(m_serverName, StringOf(bstrTagName));
        if (!tag) {
            return E_INVALIDARG;
        }
        const std::wstring wanted = StringOf(pvarPropertyName->bstrVal);
        for (const auto& [name, value] : tag->properties) {
            if (name == wanted) {
                return comkit::CopyVariant(pvarValue, value.Get());
            }
        }
        return E_INVALIDARG;
    };
    return Finish(TagTableMethod::ReadTagProperty, own());
}

STDMETHODIMP FakeTagTableServer::GetAllAreaPrefixes(BSTR bstrServerPrefix, VARIANT* pvarAreaPrefixes) {
    HRESULT hr = S_OK;
    if (Begin(TagTableMethod::GetAllAreaPrefixes,
              {Arg::String(bstrServerPrefix), Arg::Address(pvarAreaPrefixes)}, &hr)) {
        return hr;
    }
    auto own = [&]() -> HRESULT {
        if (!pvarAreaPrefixes) {
            return E_POINTER;
        }
        std::optional<ServerRecord> server = m_plant->Server(m_serverName);
        VariantClear(pvarAreaPrefixes);
        return comkit::MakeTextList(server ? server->areaPrefixes : std::vector<std::wstring>{},
                                    pvarAreaPrefixes);
    };
    return Finish(TagTableMethod::GetAllAreaPrefixes, own());
}

STDMETHODIMP FakeTagTableServer::EnumTagsForTagPointByTag(BSTR bstrServerPrefix, VARIANT* pvarTags,
                                                          LONG lFlags) {
    HRESULT hr = S_OK;
    if (Begin(TagTableMethod::EnumTagsForTagPointByTag,
              {Arg::String(bstrServerPrefix), Arg::Address(pvarTags), Arg::Value(lFlags)}, &hr)) {
        return hr;
    }
    auto own = [&]() -> HRESULT {
        if (!pvarTags) {
            return E_POINTER;
        }
        if (pvarTags->vt != VT_BSTR) {
            return E_INVALIDARG;
        }
        const std::wstring point = TagPointOf(StringOf(pvarTags->bstrVal));
        std::vector<std::wstring> members;
        for (const std::wstring& name : m_plant->TagNames(m_serverName)) {
            if (TagPointOf(name) == point) {
                members.push_back(name);
            }
        }
        if (members.empty()) {
            return E_INVALIDARG;
        }
        VARIANT list;
        VariantInit(&list);
        HRESULT made = comkit::MakeTextList(members, &list);
        if (FAILED(made)) {
            return made;
        }
        VariantClear(pvarTags);
        *pvarTags = list;  // ownership moves into the caller's variant
        return S_OK;
    };
    return Finish(TagTableMethod::EnumTagsForTagPointByTag, own());
}

STDMETHODIMP FakeTagTableServer::ReadTagPropertiesForTagPointByTag(BSTR bstrTagName,
                                                                   VARIANT* pvarProperties) {
    HRESULT hr = S_OK;
    if (Begin(TagTableMethod::ReadTagPropertiesForTagPointByTag,
              {Arg::String(bstrTagName), Arg::Address(pvarProperties)}, &hr)) {
        return hr;
    }
    auto own = [&]() -> HRESULT {
        if (!pvarProperties) {
            return E_POINTER;
        }
        std::optional<TagRecord> tag = m_plant->Tag(m_serverName, StringOf(bstrTagName));
        if (!tag) {
            return E_INVALIDARG;
        }
        std::vector<std::vector<comkit::CComVariant>> rows;
        for (const auto& [name, value] : tag->properties) {
            rows.push_back({comkit::CComVariant(name), value});
        }
        VariantClear(pvarProperties);
        return comkit::MakeVariantTable(rows, 2, pvarProperties);
    };
    return Finish(TagTableMethod::ReadTagPropertiesForTagPointByTag, own());
}

STDMETHODIMP FakeTagTableServer::GetAvailableTagStates(BSTR bstrServerPrefix, LONG lLanguageId,
                                                       VARIANT* pvarStateIds, VARIANT* pvarStateNames) {
    HRESULT hr = S_OK;
    if (Begin(TagTableMethod::GetAvailableTagStates,
              {Arg::String(bstrServerPrefix), Arg::Value(lLanguageId), Arg::Address(pvarStateIds),
               Arg::Address(pvarStateNames)},
              &hr)) {
        return hr;
    }
    auto own = [&]() -> HRESULT {
        if (!pvarStateIds || !pvarStateNames) {
            return E_POINTER;
        }
        std::optional<ServerRecord> server = m_plant->Server(m_serverName);
        std::vector<comkit::CComVariant> ids;
        std::vector<std::wstring> names;
        // Ids and names are added in pairs, so index i of one list belongs to index i of the
        // other. An unknown server leaves both empty.
        if (server) {
            for (const TagStateDefinition& state : server->tagStates) {
                ids.push_back(comkit::CComVariant(state.id));
                names.push_back(state.name);
            }
        }
        // Both lists are finished before either output is touched, so the caller never gets ids
        // without names. If the second list fails, the first must be freed here.
        VARIANT idList;
        VariantInit(&idList);
        HRESULT made = comkit::MakeVariantList(ids, &idList);
        if (FAILED(made)) {
            return made;
        }
        VARIANT nameList;
        VariantInit(&nameList);
        made = comkit::MakeTextList(names, &nameList);
        if (FAILED(made)) {
            VariantClear(&idList);
            return made;
        }
        // The old contents are freed, then the new lists are copied over as plain structures. The
        // caller owns them from then on, so idList and nameList must not be cleared.
        VariantClear(pvarStateIds);
        VariantClear(pvarStateNames);
        *pvarStateIds = idList;
        *pvarStateNames = nameList;
        return S_OK;
    };
    return Finish(TagTableMethod::GetAvailableTagStates, own());
}

STDMETHODIMP FakeTagTableServer::GetCurrentTagStates(BSTR bstrServerPrefix, LONG lLanguageId, LONG lFlags,
                                                     VARIANT* pvarTagNames, VARIANT* pvarStates) {
    HRESULT hr = S_OK;
    if (Begin(TagTableMethod::GetCurrentTagStates,
              {Arg::String(bstrServerPrefix), Arg::Value(lLanguageId), Arg::Value(lFlags),
               Arg::Address(pvarTagNames), Arg::Address(pvarStates)},
              &hr)) {
        return hr;
    }
    auto own = [&]() -> HRESULT {
        if (!pvarTagNames || !pvarStates) {
            return E_POINTER;
        }
        std::vector<std::wstring> names;
        if (pvarTagNames->vt == VT_BSTR) {
            names.push_back(StringOf(pvarTagNames->bstrVal));
        } else if (pvarTagNames->vt == (VT_ARRAY | VT_VARIANT) && pvarTagNames->parray &&
                   SafeArrayGetDim(pvarTagNames->parray) == 1) {
            LONG lower = 0;
            LONG upper = -1;
            SafeArrayGetLBound(pvarTagNames->parray, 1, &lower);
            SafeArrayGetUBound(pvarTagNames->parray, 1, &upper);
            VARIANT* items = nullptr;
            HRESULT accessed = SafeArrayAccessData(pvarTagNames->parray, reinterpret_cast<void**>(&items));
            if (FAILED(accessed)) {
                return accessed;
            }
            bool allText = true;
            for (LONG i = 0; i <= upper - lower; ++i) {
                allText = allText && items[i].vt == VT_BSTR;
                names.push_back(items[i].vt == VT_BSTR ? StringOf(items[i].bstrVal) : std::wstring());
            }
            SafeArrayUnaccessData(pvarTagNames->parray);
            if (!allText) {
                return E_INVALIDARG;
            }
        } else {
            return E_INVALIDARG;
        }
        std::vector<comkit::CComVariant> states;
        for (const std::wstring& name : names) {
            std::optional<TagRecord> tag = m_plant->Tag(m_serverName, name);
            if (!tag) {
                return E_INVALIDARG;
            }
            states.push_back(comkit::CComVariant(tag->state));
        }
        VariantClear(pvarStates);
        return comkit::MakeVariantList(states, pvarStates);
    };
    return Finish(TagTableMethod::GetCurrentTagStates, own());
}

}  // namespace ttmx::standins
