// The tag-table server's two interfaces, as the multiplexer offers them to callers and forwards
// them to servers, and the multiplexer's own interface. All are dual (derived from IDispatch).
//
// Argument roles: the first string argument names the tag (with its server prefix) or the server
// (a prefix); every other argument belongs to the tag-table server and is passed through unchanged.
#pragma once

#include "comkit/dispatch.h"
#include "comkit/iid.h"
#include "platform/win32.h"
#include "services/guids.h"

struct IQvTTRTServer : public IDispatch {
    // Current value, quality, time stamp and engineering unit of one tag.
    virtual HRESULT STDMETHODCALLTYPE ReadTagData(BSTR bstrTagName, VARIANT* pvarValue, LONG* plQuality,
                                                  DATE* pdtTimeStamp, BSTR* pbstrUnit) = 0;
    // The tag types the server knows (array of strings).
    virtual HRESULT STDMETHODCALLTYPE GetAllTypes(BSTR bstrServerPrefix, VARIANT* pvarTypes) = 0;
    // Tag names from lStartIndex on, at most lMaxCount of them (0: all).
    virtual HRESULT STDMETHODCALLTYPE EnumData(LONG lStartIndex, BSTR bstrServerPrefix, VARIANT* pvarTagNames,
                                               LONG lMaxCount) = 0;
    // One property of one tag; pvarPropertyName holds the property's name.
    virtual HRESULT STDMETHODCALLTYPE ReadTagProperty(BSTR bstrTagName, VARIANT* pvarPropertyName,
                                                      VARIANT* pvarValue) = 0;
    // The area prefixes of the server's tags (array of strings).
    virtual HRESULT STDMETHODCALLTYPE GetAllAreaPrefixes(BSTR bstrServerPrefix,
                                                         VARIANT* pvarAreaPrefixes) = 0;
};

struct IQvTTForLTORTApplications : public IQvTTRTServer {
    // Tags that belong to a tag point; lFlags filters them.
    virtual HRESULT STDMETHODCALLTYPE EnumTagsForTagPointByTag(BSTR bstrServerPrefix, VARIANT* pvarTags,
                                                               LONG lFlags) = 0;
    // All properties of the tag point of one tag (2-D array: name, value).
    virtual HRESULT STDMETHODCALLTYPE ReadTagPropertiesForTagPointByTag(BSTR bstrTagName,
                                                                        VARIANT* pvarProperties) = 0;
    // The tag states the server defines, with their names in language lLanguageId.
    virtual HRESULT STDMETHODCALLTYPE GetAvailableTagStates(BSTR bstrServerPrefix, LONG lLanguageId,
                                                            VARIANT* pvarStateIds,
                                                            VARIANT* pvarStateNames) = 0;
    // The current states of the tags in pvarTagNames.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentTagStates(BSTR bstrServerPrefix, LONG lLanguageId,
                                                          LONG lFlags, VARIANT* pvarTagNames,
                                                          VARIANT* pvarStates) = 0;
};

struct IQvTTMx : public IDispatch {
    // The known server prefixes joined by U+0003 (dispatch identifier 1).
    virtual HRESULT STDMETHODCALLTYPE GetAllServerPrefixes(LONG bOnlyRunningServers, LONG bParanoidMode,
                                                           BSTR* pbstrServerPrefixes) = 0;
};

COMKIT_DECLARE_INTERFACE(IQvTTRTServer, IID_IQvTTRTServer)
COMKIT_DECLARE_INTERFACE(IQvTTForLTORTApplications, IID_IQvTTForLTORTApplications)
COMKIT_DECLARE_INTERFACE(IQvTTMx, IID_IQvTTMx)

// The late-binding descriptions of the three interfaces (tagtable_dispatch.cpp), which
// comkit::IDispatchImpl finds for each face. They agree with the type libraries
// LIBID_QvTTRTSERVERLib (the two tag-table interfaces) and LIBID_QvTTMXSERVERLib (IQvTTMx).
const comkit::DispatchInterface& DispatchDescriptionOf(const IQvTTRTServer*) noexcept;
const comkit::DispatchInterface& DispatchDescriptionOf(const IQvTTForLTORTApplications*) noexcept;
const comkit::DispatchInterface& DispatchDescriptionOf(const IQvTTMx*) noexcept;

namespace ttmx {
// What a generic proxy is asked to reach on a remote computer.
inline constexpr const wchar_t* kTagTableProxyProgId = L"GENERIC.Oltrix.QvTTServer.1";
}  // namespace ttmx
