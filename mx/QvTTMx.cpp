/*
 * Routes tag-table calls to the server that a tag name or server prefix selects. A forwarded
 * method first rejects null pointers through NullArgument, then hands Forward its trace lines, a
 * SelectorKind and a lambda holding the remaining arguments. Forward lets Select derive the
 * selection prefix and the server's first argument, obtains the interface from the CLtoMxBase core
 * and runs the lambda on it. FinalConstruct must have set up that core with the tag-table
 * interface id, because Forward casts to that type. The strings made here come from one
 * process-wide, replaceable allocator.
 */
#include "mx/QvTTMx.h"

#include <atomic>
#include <cwchar>

#include "comkit/bstr.h"
#include "comkit/class_factory.h"
#include "comkit/com_ptr.h"
#include "core/server_prefix.h"
#include "frame/trace.h"

namespace ttmx {
namespace {

// The first two fields of every line the object writes.
constexpr const wchar_t* kObjectName = L"TTMx";
// A fixed field of the trace format like the line numbers, so it stays the same if the file is
// renamed.
constexpr const wchar_t* kSourceUnit = L"QvTTMx";

// Shared by every object in the process. What it returns ends up in SysFreeString
// (SplitPrefixedName frees old outputs that way), so a replacement must return null or a string
// that function can free.
std::atomic<MxStringAllocator> g_allocateString{&SysAllocStringLen};

// A new string of `capacity` characters whose first `length` are copied from `text`, through the
// object's allocator; only the caller's own characters are read.
BSTR CopyString(const wchar_t* text, UINT length, UINT capacity) {
    // Passing null as the source makes SysAllocStringLen reserve the space and set the terminator
    // without copying. Passing `text` with the larger capacity would read past its end: for
    // "Plant7" with capacity 8, two characters too many. Positions from `length` up to `capacity`
    // are unset until the caller fills them. Relaxed order is enough, as no other data is
    // published with the pointer.
    BSTR copy = g_allocateString.load(std::memory_order_relaxed)(nullptr, capacity);
    // A failed allocation falls through and returns null, which callers turn into false or
    // E_OUTOFMEMORY.
    if (copy && length != 0) {
        std::wmemcpy(copy, text, length);
    }
    return copy;
}
BSTR CopyString(const wchar_t* text, UINT length) {
    return CopyString(text, length, length);
}

// Position of the first "::" in text, or length when there is none.
UINT FindSeparator(const wchar_t* text, UINT length) {
    // Written as i + 1 < length because length - 1 would wrap around for an unsigned length of 0.
    // The bound also keeps the look-ahead at i + 1 inside the text, so a single trailing ':' is no
    // separator.
    for (UINT i = 0; i + 1 < length; ++i) {
        if (text[i] == L':' && text[i + 1] == L':') {
            return i;
        }
    }
    return length;
}

// How a call's selector names its server.
enum class SelectorKind {
    Split,   // a tag name with its prefix: select by the prefix, the server gets the bare name
    Prefix,  // a server prefix, "::" optional: the server gets the selector as the caller gave it
    State,   // a server prefix taken exactly as given: the server gets an empty string
};

// The fixed trace lines of one forwarded method.
struct MethodLines {
    // The null line's format takes three values: object name, source unit and this number. The
    // other two formats take the HRESULT as a fourth, so the formats can't be swapped between the
    // fields.
    int nullLine;
    const wchar_t* nullFormat;
    // Written when the core gives no interface for the selected server.
    int selectionLine;
    const wchar_t* selectionFormat;
    // Written when the server was reached but its method returned a failure.
    int serverLine;
    const wchar_t* serverFormat;
};

// The object's trace lines. Their line numbers are part of the component's published trace format
// (tools in the field match on them): they are fixed numbers, not lines of this file, and stay
// as they are when this file changes.
// clang-format off
constexpr MethodLines kReadTagData = {
    55, L"%s %s %d CTTMx::ReadTagData() mindestens 1 Argument ist NULL; return E_POINTER\r\n",
    74, L"%s %s %d CTTMx::ReadTagData() GetInterfaceForServer() hr = %#8.8x\r\n",
    81, L"%s %s %d CTTMx::ReadTagData() pIQvTTForLTORTApplications->ReadTagData() hr = %#8.8x\r\n"};
constexpr MethodLines kGetAllAreaPrefixes = {
    97, L"%s %s %d CTTMx::GetAllAreaPrefixes() mindestens 1 Argument ist NULL; return E_POINTER\r\n",
    111, L"%s %s %d CTTMx::GetAllAreaPrefixes() GetInterfaceForServer() hr = %#8.8x\r\n",
    118, L"%s %s %d CTTMx::GetAllAreaPrefixes() pIQvTTForLTORTApplications->GetAllAreaPrefixes() hr = %#8.8x\r\n"};
constexpr MethodLines kGetAllTypes = {
    134, L"%s %s %d CTTMx::GetAllTypes() mindestens 1 Argument ist NULL; return E_POINTER\r\n",
    148, L"%s %s %d CTTMx::GetAllTypes() GetInterfaceForServer() hr = %#8.8x\r\n",
    155, L"%s %s %d CTTMx::GetAllTypes() pIQvTTForLTORTApplications->GetAllTypes() hr = %#8.8x\r\n"};
constexpr MethodLines kEnumData = {
    173, L"%s %s %d CTTMx::EnumData() mindestens 1 Argument ist NULL; return E_POINTER\r\n",
    187, L"%s %s %d CTTMx::EnumData() GetInterfaceForServer() hr = %#8.8x\r\n",
    194, L"%s %s %d CTTMx::EnumData() pIQvTTForLTORTApplications->EnumData() hr = %#8.8x\r\n"};
constexpr MethodLines kReadTagProperty = {
    211, L"%s %s %d CTTMx::ReadTagProperty() mindestens 1 Argument ist NULL; return E_POINTER\r\n",
    230, L"%s %s %d CTTMx::ReadTagProperty() GetInterfaceForServer() hr = %#8.8x\r\n",
    237, L"%s %s %d CTTMx::ReadTagProperty() pIQvTTForLTORTApplications->ReadTagProperty() hr = %#8.8x\r\n"};
constexpr MethodLines kEnumTagsForTagPointByTag = {
    254, L"%s %s %d CTTMx::EnumTagsForTagPointByTag() mindestens 1 Argument ist NULL; return E_POINTER\r\n",
    268, L"%s %s %d CTTMx::EnumTagsForTagPointByTag() GetInterfaceForServer() hr = %#8.8x\r\n",
    275, L"%s %s %d CTTMx::EnumTagsForTagPointByTag() pIQvTTForLTORTApplications->EnumTagsForTagPointByTag() hr = %#8.8x\r\n"};
constexpr MethodLines kReadTagPropertiesForTagPointByTag = {
    292, L"%s %s %d CTTMx::ReadTagPropertiesForTagPointByTag() mindestens 1 Argument ist NULL; return E_POINTER\r\n",
    311, L"%s %s %d CTTMx::ReadTagPropertiesForTagPointByTag() GetInterfaceForServer() hr = %#8.8x\r\n",
    318, L"%s %s %d CTTMx::ReadTagPropertiesForTagPointByTag() pIQvTTForLTORTApplications->ReadTagPropertiesForTagPointByTag() hr = %#8.8x\r\n"};
constexpr MethodLines kGetAvailableTagStates = {
    334, L"%s %s %d CTTMx::GetAvailableTagStates() mindestens 1 Argument ist NULL; return E_POINTER\r\n",
    342, L"%s %s %d CTTMx::GetAvailableTagStates() GetInterfaceForServer() hr = %#8.8x\r\n",
    349, L"%s %s %d CTTMx::GetAvailableTagStates() pIQvTTForLTORTApplications->GetAvailableTagStates() hr = %#8.8x\r\n"};
constexpr MethodLines kGetCurrentTagStates = {
    363, L"%s %s %d CTTMx::GetCurrentTagStates() mindestens 1 Argument ist NULL; return E_POINTER\r\n",
    371, L"%s %s %d CTTMx::GetCurrentTagStates() GetInterfaceForServer() hr = %#8.8x\r\n",
    378, L"%s %s %d CTTMx::GetCurrentTagStates() pIQvTTForLTORTApplications->GetCurrentTagStates() hr = %#8.8x\r\n"};
// clang-format on

HRESULT NullArgument(const MethodLines& lines) {
    // Returns before any server is selected, so a call with a null argument causes no connection
    // work and leaves the outputs untouched.
    TraceMessage(lines.nullFormat, kObjectName, kSourceUnit, lines.nullLine);
    return E_POINTER;
}

// The selection prefix and the server's first argument of one call. Owns the strings it made;
// `first` either points to one of them or is the caller's selector.
struct Selection {
    // Stays null for SelectorKind::State, where Forward selects by the caller's string itself.
    comkit::CComBSTR prefix;
    // Stays null for SelectorKind::Prefix, where `first` borrows the caller's selector.
    comkit::CComBSTR madeFirst;
    BSTR first = nullptr;
};

// Fills `selection` according to `kind`. Its strings must outlive the server call, since `first`
// may point into it; Forward keeps it as a local until it returns.
HRESULT Select(SelectorKind kind, BSTR selector, Selection* selection) {
    switch (kind) {
        case SelectorKind::Split:
            if (!SplitPrefixedName(selector, selection->prefix.put(), selection->madeFirst.put())) {
                return E_OUTOFMEMORY;  // the selector is a required argument, so never null here
            }
            selection->first = selection->madeFirst;
            return S_OK;
        case SelectorKind::Prefix: {
            const UINT length = SysStringLen(selector);
            // An empty selector stays empty rather than becoming a bare "::". "Plant7" (length 6)
            // gets capacity 8 and becomes "Plant7::", while "Plant7::" is copied unchanged.
            const bool appendSeparator = length != 0 && !ContainsPrefixSeparator(selector, length);
            BSTR copy = CopyString(selector, length, appendSeparator ? length + 2 : length);
            if (!copy) {
                return E_OUTOFMEMORY;
            }
            // Fills the two positions that CopyString left unset; the terminator behind them is
            // already there.
            if (appendSeparator) {
                copy[length] = L':';
                copy[length + 1] = L':';
            }
            selection->prefix.Attach(copy);
            // The completed copy serves the selection alone: for "Plant7" the core is asked for
            // "Plant7::", but the server still receives "Plant7".
            selection->first = selector;
            return S_OK;
        }
        case SelectorKind::State: {
            // Allocates a real zero-length BSTR, so the server receives a non-null pointer.
            BSTR empty = CopyString(L"", 0);
            if (!empty) {
                return E_OUTOFMEMORY;
            }
            selection->madeFirst.Attach(empty);
            selection->first = selection->madeFirst;
            return S_OK;
        }
    }
    // Reached only if `kind` holds a value outside the enumerators.
    return E_UNEXPECTED;
}

// One forwarded call: select the server, obtain its interface from the core, call it with the
// selected first argument (`call(server, first)`), and release the interface again.
template <class Call>
HRESULT Forward(CLtoMxBase& core, const MethodLines& lines, SelectorKind kind, BSTR selector, Call call) {
    // Declared before `unknown`, so on return the interface is released first and the strings are
    // freed after it.
    Selection selection;
    HRESULT hr = Select(kind, selector, &selection);
    if (FAILED(hr)) {
        // A failure here means a string could not be made; it is returned without a trace line, as
        // the fixed lines cover just the three later or earlier cases of MethodLines.
        return hr;
    }
    // For State the caller's string goes to the core as it is, with no "::" appended.
    BSTR selectionPrefix = kind == SelectorKind::State ? selector : static_cast<BSTR>(selection.prefix);

    comkit::CComPtr<IUnknown> unknown;
    hr = core.GetInterfaceForServer(selectionPrefix, unknown.put(), nullptr);
    hr = comkit::InterfaceResult(hr, unknown.Get(), E_FAIL);  // a success without one: nothing to call
    if (FAILED(hr)) {
        TraceMessage(lines.selectionFormat, kObjectName, kSourceUnit, lines.selectionLine, hr);
        return hr;
    }
    // The core hands out the interface it was set up for (m_iidServer), the tag-table interface.
    auto* server = static_cast<IQvTTForLTORTApplications*>(unknown.Get());
    // Runs synchronously, which is why the lambdas may capture the caller's arguments by
    // reference. Success codes other than S_OK are passed back as they came.
    hr = call(server, selection.first);
    if (FAILED(hr)) {
        TraceMessage(lines.serverFormat, kObjectName, kSourceUnit, lines.serverLine, hr);
    }
    return hr;
}

}  // namespace

// Returns the previous allocator so that a test can put it back; null selects SysAllocStringLen
// again. The change affects calls on all objects and threads.
MxStringAllocator SetMxStringAllocatorForTesting(MxStringAllocator allocator) {
    return g_allocateString.exchange(allocator ? allocator : &SysAllocStringLen);
}

// Cuts at the first "::", which stays with the prefix. "Plant7::Motor1.Speed" has length 20 and
// its separator at 6, so the prefix takes 8 characters and the name the remaining 12. Either
// output may be null when it isn't wanted. Returns false for a null input or a failed allocation.
bool SplitPrefixedName(BSTR prefixedName, BSTR* prefix, BSTR* name) {
    if (!prefixedName) {
        return false;
    }
    // Old values are freed, so each output must hold null or a valid BSTR on entry. Neither may be
    // the input string itself, which is read after this loop. With a null input the function has
    // returned already and the outputs keep their values.
    for (BSTR* output : {prefix, name}) {
        if (output) {
            SysFreeString(*output);
            *output = nullptr;
        }
    }
    const UINT length = SysStringLen(prefixedName);
    const UINT separator = FindSeparator(prefixedName, length);
    // Without a separator the prefix is an empty string and the whole text is the name. For
    // "Plant7::" it is the reverse: prefix length 8 and an empty name.
    const UINT prefixLength = separator == length ? 0 : separator + 2;
    bool made = true;
    if (prefix) {
        *prefix = CopyString(prefixedName, prefixLength);
        made = *prefix != nullptr;
    }
    // Skipped after a failed prefix, leaving the name null. If the name fails instead, the prefix
    // stays set and the caller still has to free it.
    if (name && made) {
        *name = CopyString(prefixedName + prefixLength, length - prefixLength);
        made = *name != nullptr;
    }
    return made;
}

// The interface id given here is what makes the static_cast in Forward valid; change the two
// together. A failure is traced and returned to the creator.
HRESULT CTTMx::FinalConstruct() {
    HRESULT hr = Initialize(CLSID_QvTTServer, IID_IQvTTForLTORTApplications, kTagTableProxyProgId, L"", false,
                            kObjectName);
    if (FAILED(hr)) {
        // The 32 is a fixed trace line number like those in MethodLines, not a position in this
        // file.
        TraceMessage(L"%s %s %d CTTMx::FinalConstruct(): Initialize(), return %#8.8x\r\n", kObjectName,
                     kSourceUnit, 32, hr);
    }
    return hr;
}

void CTTMx::FinalRelease() {}

// S_OK tells a COM client that error information may be fetched after a failed call on that
// interface; S_FALSE means it is not offered.
STDMETHODIMP CTTMx::InterfaceSupportsErrorInfo(REFIID riid) {
    for (const IID* supported : {&IID_IQvTTMx, &IID_IQvTTForLTORTApplications, &IID_IQvTTRTServer}) {
        if (InlineIsEqualGUID(riid, *supported)) {
            return S_OK;
        }
    }
    return S_FALSE;
}

STDMETHODIMP CTTMx::GetAllServerPrefixes(LONG bOnlyRunningServers, LONG bParanoidMode,
                                         BSTR* pbstrServerPrefixes) {
    // Not forwarded to one server: the core answers it with a yes or no, so every failure reaches
    // the caller as E_FAIL.
    return GetAllServerPrefixes_Int(bOnlyRunningServers, bParanoidMode, pbstrServerPrefixes) ? S_OK : E_FAIL;
}

STDMETHODIMP CTTMx::ReadTagData(BSTR bstrTagName, VARIANT* pvarValue, LONG* plQuality, DATE* pdtTimeStamp,
                                BSTR* pbstrUnit) {
    // A null BSTR often stands for an empty string in COM, but here it is refused with E_POINTER.
    // A non-null empty name passes and selects with an empty prefix.
    if (!bstrTagName || !pvarValue || !plQuality || !pdtTimeStamp || !pbstrUnit) {
        return NullArgument(kReadTagData);
    }
    return Forward(*this, kReadTagData, SelectorKind::Split, bstrTagName,
                   [&](IQvTTForLTORTApplications* server, BSTR tagName) {
                       return server->ReadTagData(tagName, pvarValue, plQuality, pdtTimeStamp, pbstrUnit);
                   });
}

STDMETHODIMP CTTMx::GetAllAreaPrefixes(BSTR bstrServerPrefix, VARIANT* pvarAreaPrefixes) {
    if (!bstrServerPrefix || !pvarAreaPrefixes) {
        return NullArgument(kGetAllAreaPrefixes);
    }
    // Here S_FALSE from the server becomes S_OK, whereas the other forwarded methods return it
    // unchanged. Failures keep their code.
    HRESULT hr = Forward(*this, kGetAllAreaPrefixes, SelectorKind::Prefix, bstrServerPrefix,
                         [&](IQvTTForLTORTApplications* server, BSTR serverPrefix) {
                             return server->GetAllAreaPrefixes(serverPrefix, pvarAreaPrefixes);
                         });
    // Callers of this method expect S_OK for every success of the server.
    return SUCCEEDED(hr) ? S_OK : hr;
}

STDMETHODIMP CTTMx::GetAllTypes(BSTR bstrServerPrefix, VARIANT* pvarTypes) {
    if (!bstrServerPrefix || !pvarTypes) {
        return NullArgument(kGetAllTypes);
    }
    return Forward(*this, kGetAllTypes, SelectorKind::Prefix, bstrServerPrefix,
                   [&](IQvTTForLTORTApplications* server, BSTR serverPrefix) {
                       return server->GetAllTypes(serverPrefix, pvarTypes);
                   });
}

STDMETHODIMP CTTMx::EnumData(LONG lStartIndex, BSTR bstrServerPrefix, VARIANT* pvarTagNames, LONG lMaxCount) {
    if (!bstrServerPrefix || !pvarTagNames) {
        return NullArgument(kEnumData);
    }
    // The start index and maximum count reach the server unchanged; nothing here checks their
    // range.
    return Forward(*this, kEnumData, SelectorKind::Prefix, bstrServerPrefix,
                   [&](IQvTTForLTORTApplications* server, BSTR serverPrefix) {
                       return server->EnumData(lStartIndex, serverPrefix, pvarTagNames, lMaxCount);
                   });
}

STDMETHODIMP CTTMx::ReadTagProperty(BSTR bstrTagName, VARIANT* pvarPropertyName, VARIANT* pvarValue) {
    if (!bstrTagName || !pvarPropertyName || !pvarValue) {
        return NullArgument(kReadTagProperty);
    }
    return Forward(*this, kReadTagProperty, SelectorKind::Split, bstrTagName,
                   [&](IQvTTForLTORTApplications* server, BSTR tagName) {
                       return server->ReadTagProperty(tagName, pvarPropertyName, pvarValue);
                   });
}

STDMETHODIMP CTTMx::EnumTagsForTagPointByTag(BSTR bstrServerPrefix, VARIANT* pvarTags, LONG lFlags) {
    if (!bstrServerPrefix || !pvarTags) {
        return NullArgument(kEnumTagsForTagPointByTag);
    }
    return Forward(*this, kEnumTagsForTagPointByTag, SelectorKind::Prefix, bstrServerPrefix,
                   [&](IQvTTForLTORTApplications* server, BSTR serverPrefix) {
                       return server->EnumTagsForTagPointByTag(serverPrefix, pvarTags, lFlags);
                   });
}

STDMETHODIMP CTTMx::ReadTagPropertiesForTagPointByTag(BSTR bstrTagName, VARIANT* pvarProperties) {
    if (!bstrTagName || !pvarProperties) {
        return NullArgument(kReadTagPropertiesForTagPointByTag);
    }
    return Forward(*this, kReadTagPropertiesForTagPointByTag, SelectorKind::Split, bstrTagName,
                   [&](IQvTTForLTORTApplications* server, BSTR tagName) {
                       return server->ReadTagPropertiesForTagPointByTag(tagName, pvarProperties);
                   });
}

STDMETHODIMP CTTMx::GetAvailableTagStates(BSTR bstrServerPrefix, LONG lLanguageId, VARIANT* pvarStateIds,
                                          VARIANT* pvarStateNames) {
    if (!bstrServerPrefix || !pvarStateIds || !pvarStateNames) {
        return NullArgument(kGetAvailableTagStates);
    }
    // The prefix does its work in the selection alone, and the server sees an empty string in its
    // place.
    return Forward(*this, kGetAvailableTagStates, SelectorKind::State, bstrServerPrefix,
                   [&](IQvTTForLTORTApplications* server, BSTR empty) {
                       return server->GetAvailableTagStates(empty, lLanguageId, pvarStateIds, pvarStateNames);
                   });
}

STDMETHODIMP CTTMx::GetCurrentTagStates(BSTR bstrServerPrefix, LONG lLanguageId, LONG lFlags,
                                        VARIANT* pvarTagNames, VARIANT* pvarStates) {
    if (!bstrServerPrefix || !pvarTagNames || !pvarStates) {
        return NullArgument(kGetCurrentTagStates);
    }
    return Forward(*this, kGetCurrentTagStates, SelectorKind::State, bstrServerPrefix,
                   [&](IQvTTForLTORTApplications* server, BSTR empty) {
                       return server->GetCurrentTagStates(empty, lLanguageId, lFlags, pvarTagNames,
                                                          pvarStates);
                   });
}

HRESULT RegisterMultiplexerClass(comkit::ScopedClassRegistration* registration) {
    comkit::CComPtr<IClassFactory> factory;
    HRESULT hr = CTTMx::_ClassFactoryCreatorClass::CreateInstance(&CTTMx::_CreatorClass::CreateInstance,
                                                                  IID_IClassFactory, factory.put_void());
    // On this path *registration keeps what it held before. Past it, *registration has been
    // assigned even if registering failed, so the caller has to go by the returned result.
    if (FAILED(hr)) {
        return hr;
    }
    *registration = comkit::ScopedClassRegistration(CLSID_QvTTMx, factory.Get());
    return registration->Result();
}

}  // namespace ttmx
