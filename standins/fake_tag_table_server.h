// Stand-in for the tag-table server of one runtime server on one host: answers the nine
// tag-table calls from the simulated plant's data of its server, records every call with every
// argument as received, and returns whatever result a test forced on a method.
//
// Answers:
//  - ReadTagData: the tag's value (a copy), quality, time stamp and unit. An unknown tag (or a
//    server that the plant does not know) gives E_INVALIDARG and leaves the outputs untouched.
//    Once told to (AnswerHostTag), the tag kAnsweringHostTag, unless the plant has a tag of that
//    name, answers the host's name (VT_BSTR, good quality, time 0, no unit), so that a caller can
//    tell which host served it.
//  - GetAllTypes, GetAllAreaPrefixes: a one-dimensional VARIANT array of the names.
//  - EnumData: tag names in name order from lStartIndex on, at most lMaxCount of them (0: all);
//    a start index past the end gives an empty array, a negative one E_INVALIDARG.
//  - ReadTagProperty: *pvarPropertyName must hold a VT_BSTR name of one of the tag's properties;
//    anything else E_INVALIDARG.
//  - EnumTagsForTagPointByTag: *pvarTags holds a tag name (VT_BSTR) on entry and receives the
//    names of every tag of the same tag point (the part before the first '.'); lFlags is ignored.
//  - ReadTagPropertiesForTagPointByTag: a two-dimensional array, dimension 1 the two columns
//    (name, value), dimension 2 one row per property of the tag.
//  - GetAvailableTagStates: two arrays, the state identifiers (VT_I4) and their names.
//  - GetCurrentTagStates: *pvarTagNames is one tag name (VT_BSTR) or an array of them; the states
//    (VT_I4) in an array of the same length. An unknown tag gives E_INVALIDARG.
//  - A null output pointer gives E_POINTER. Prefix arguments are recorded, not interpreted.
// A forced result replaces the method's own: a failure code is returned before anything is
// written; a success code (S_FALSE, say) is returned after the method did its normal work.
//
// Thread safety: free-threaded; every method may run on many threads at once. The object only
// reads the plant (under the plant's lock) and takes no lock while it calls out.
#pragma once

#include <memory>
#include <string>

#include "comkit/dispatch.h"
#include "comkit/object_root.h"
#include "services/tagtable.h"
#include "standins/call_log.h"
#include "standins/object_ptr.h"
#include "standins/simulated_plant.h"

namespace ttmx::standins {

enum class TagTableMethod {
    ReadTagData,
    GetAllTypes,
    EnumData,
    ReadTagProperty,
    GetAllAreaPrefixes,
    EnumTagsForTagPointByTag,
    ReadTagPropertiesForTagPointByTag,
    GetAvailableTagStates,
    GetCurrentTagStates,
};
inline constexpr size_t kTagTableMethodCount = 9;

// The tag through which the server of a known host names that host.
inline constexpr const wchar_t* kAnsweringHostTag = L"$Host";

// The method's name as it appears in the call log.
const wchar_t* MethodName(TagTableMethod method);

class FakeTagTableServer
    : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
      public comkit::IDispatchImpl<IQvTTForLTORTApplications, &IID_IQvTTForLTORTApplications,
                                   &LIBID_QvTTRTSERVERLib> {
  public:
    BEGIN_COM_MAP(FakeTagTableServer)
    COM_INTERFACE_ENTRY(IQvTTForLTORTApplications)
    COM_INTERFACE_ENTRY(IQvTTRTServer)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    // A server object answering for `serverName` of `plant`, as running on `host`. An empty or
    // unknown server name makes every tag unknown.
    static HRESULT Create(std::shared_ptr<SimulatedPlant> plant, std::wstring serverName, std::wstring host,
                          ObjectPtr<FakeTagTableServer>* out);

    const std::wstring& ServerName() const { return m_serverName; }
    const std::wstring& HostName() const { return m_host; }

    // Whether ReadTagData answers kAnsweringHostTag (not at first). Set before handing it out.
    void AnswerHostTag(bool answer) { m_answersHostTag = answer; }

    CallLog& Log() { return m_log; }
    void SetResult(TagTableMethod method, HRESULT hr) { m_forced.Set(method, hr); }
    void ClearResult(TagTableMethod method) { m_forced.Clear(method); }
    void ClearResults() { m_forced.ClearAll(); }

    // Test-only: the number of references now held on the object (its reference count).
    LONG RefCount() const { return static_cast<LONG>(m_dwRef); }

    // IQvTTRTServer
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

  private:
    // Records the call; true (with *hr) when a failure is forced, so the method returns at once.
    bool Begin(TagTableMethod method, std::vector<LoggedArgument> arguments, HRESULT* forcedFailure);
    // The method's own result, or the forced success code when one is set.
    HRESULT Finish(TagTableMethod method, HRESULT own);

    std::shared_ptr<SimulatedPlant> m_plant;
    std::wstring m_serverName;
    std::wstring m_host;
    bool m_answersHostTag = false;
    CallLog m_log;
    ForcedResults<TagTableMethod, kTagTableMethodCount> m_forced;
};

}  // namespace ttmx::standins
