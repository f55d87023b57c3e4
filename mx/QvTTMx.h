// The tag-table multiplexer object that callers create. To a caller it looks like the tag-table
// server of one runtime server; every call names its server by a server prefix, and the object
// asks its routing core (its base CLtoMxBase) for that server's interface, calls the same method
// there and returns the server's result.
//
// The object keeps no state of its own: routing, caching and threads belong to the core.
// Free-threaded: any number of callers at once; the object takes no lock of its own, and every
// string and reference a call makes belongs to that call alone. The server is called after the
// core has handed out its interface, outside every lock.
#pragma once

#include "comkit/class_registration.h"
#include "comkit/com_ptr.h"
#include "comkit/dispatch.h"
#include "comkit/object.h"
#include "comkit/object_root.h"
#include "core/lto_mx_base.h"
#include "platform/win32.h"
#include "services/guids.h"
#include "services/tagtable.h"

namespace ttmx {

// Splits a prefixed name at its first "::": `prefix` receives everything up to and including it,
// `name` the rest; without "::" the prefix is empty and the name is the whole text. Either output
// may be null (not wanted). Each given output is freed and set to null first, then receives a new
// string (an empty string is allocated, never null). False when `prefixedName` is null (outputs
// untouched) or when a copy cannot be allocated (the outputs that could not be made stay null).
bool SplitPrefixedName(BSTR prefixedName, BSTR* prefix, BSTR* name);

// The allocator through which the object makes every string of a call (the split halves, the
// selection prefix, the empty first argument of the state calls). SysAllocStringLen semantics:
// a null text with a length gives an uninitialised string of that length.
using MxStringAllocator = BSTR(WINAPI*)(const OLECHAR* text, UINT length);
// Test-only: replaces the allocator (null restores SysAllocStringLen) and returns the previous
// one. Not for use while calls run on other threads.
MxStringAllocator SetMxStringAllocatorForTesting(MxStringAllocator allocator);

class CTTMx : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
              public comkit::CComCoClass<CTTMx, &CLSID_QvTTMx>,
              public ISupportErrorInfo,
              public comkit::IDispatchImpl<IQvTTMx, &IID_IQvTTMx, &LIBID_QvTTMXSERVERLib, 1, 0>,
              public comkit::IDispatchImpl<IQvTTRTServer, &IID_IQvTTRTServer, &LIBID_QvTTRTSERVERLib, 1, 0>,
              public comkit::IDispatchImpl<IQvTTForLTORTApplications, &IID_IQvTTForLTORTApplications,
                                           &LIBID_QvTTRTSERVERLib, 1, 0>,
              public CLtoMxBase {
  public:
    CTTMx() = default;

    // The IQvTTMx face is the identity; IQvTTRTServer and IDispatch are answered by the
    // IQvTTForLTORTApplications face, so late-bound callers reach all nine tag-table methods.
    BEGIN_COM_MAP(CTTMx)
    COM_INTERFACE_ENTRY(IQvTTMx)
    COM_INTERFACE_ENTRY(IQvTTForLTORTApplications)
    COM_INTERFACE_ENTRY2(IQvTTRTServer, IQvTTForLTORTApplications)
    COM_INTERFACE_ENTRY2(IDispatch, IQvTTForLTORTApplications)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    END_COM_MAP()

    // Starts the core with the multiplexer's fixed settings; a failure is traced and returned, and
    // the object is then not created.
    HRESULT FinalConstruct();
    // Nothing to do: the core shuts down in its destructor.
    void FinalRelease();

    // ISupportErrorInfo: S_OK for the three tag-table and multiplexer interfaces. The object
    // itself never sets error information.
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

    // IQvTTMx: the known server prefixes joined by U+0003; E_FAIL when the core reports failure
    // (a null pbstrServerPrefixes included).
    STDMETHODIMP GetAllServerPrefixes(LONG bOnlyRunningServers, LONG bParanoidMode,
                                      BSTR* pbstrServerPrefixes) override;

    // IQvTTRTServer (implemented once; the IQvTTForLTORTApplications face leads here as well).
    STDMETHODIMP ReadTagData(BSTR bstrTagName, VARIANT* pvarValue, LONG* plQuality, DATE* pdtTimeStamp,
                             BSTR* pbstrUnit) override;
    STDMETHODIMP GetAllTypes(BSTR bstrServerPrefix, VARIANT* pvarTypes) override;
    STDMETHODIMP EnumData(LONG lStartIndex, BSTR bstrServerPrefix, VARIANT* pvarTagNames,
                          LONG lMaxCount) override;
    STDMETHODIMP ReadTagProperty(BSTR bstrTagName, VARIANT* pvarPropertyName, VARIANT* pvarValue) override;
    STDMETHODIMP GetAllAreaPrefixes(BSTR bstrServerPrefix, VARIANT* pvarAreaPrefixes) override;

    // IQvTTForLTORTApplications
    STDMETHODIMP EnumTagsForTagPointByTag(BSTR bstrServerPrefix, VARIANT* pvarTags, LONG lFlags) override;
    STDMETHODIMP ReadTagPropertiesForTagPointByTag(BSTR bstrTagName, VARIANT* pvarProperties) override;
    STDMETHODIMP GetAvailableTagStates(BSTR bstrServerPrefix, LONG lLanguageId, VARIANT* pvarStateIds,
                                       VARIANT* pvarStateNames) override;
    STDMETHODIMP GetCurrentTagStates(BSTR bstrServerPrefix, LONG lLanguageId, LONG lFlags,
                                     VARIANT* pvarTagNames, VARIANT* pvarStates) override;
};

// Registers in this process, for as long as *registration holds it, the class object that the
// component library's DllGetClassObject hands out, so that CoCreateInstance(CLSID_QvTTMx) creates
// objects here: for programs that link the multiplexer instead of loading the library.
HRESULT RegisterMultiplexerClass(comkit::ScopedClassRegistration* registration);

// Creates an object by CLSID_QvTTMx, as a runtime application does (the class must be registered
// in this process or by the library), into *object, then asks it for its tag-table face into
// *tagTable. The first failure; *object stays set when only the second step fails.
inline HRESULT CreateMultiplexerObject(comkit::CComPtr<IQvTTMx>* object,
                                       comkit::CComPtr<IQvTTRTServer>* tagTable) {
    const HRESULT hr =
        CoCreateInstance(CLSID_QvTTMx, nullptr, CLSCTX_INPROC_SERVER, IID_IQvTTMx, object->put_void());
    if (FAILED(hr)) {
        return hr;
    }
    return (*object)->QueryInterface(IID_IQvTTRTServer, tagTable->put_void());
}

}  // namespace ttmx
