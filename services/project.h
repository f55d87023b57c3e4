// The project manager, the project storage and the project association object, through which the
// core learns its project's data and hears of package changes.
#pragma once

#include "comkit/iid.h"
#include "platform/win32.h"
#include "services/guids.h"

struct IIQvPMTalk : public IUnknown {
    // The storage of the loaded project (an object that offers IQvProjectStorage).
    virtual HRESULT STDMETHODCALLTYPE GetStorageDispatch(BSTR bstrProject, IDispatch** ppStorage) = 0;
    // Answers a request text with a reply of tagged items (<Type>...</Type><PMRole>...</PMRole>...).
    virtual HRESULT STDMETHODCALLTYPE GetStateOfProjectManager(BSTR bstrRequest, BSTR* pbstrReply) = 0;
};

struct IQvProjectStorage : public IDispatch {
    // The association object registered under bstrProgID for this project.
    virtual HRESULT STDMETHODCALLTYPE GetAssociationObject(BSTR bstrProgID, IUnknown** ppAssociation) = 0;
    // Full path of the project file.
    virtual HRESULT STDMETHODCALLTYPE GetProjectFilePath(BSTR* pbstrPath) = 0;
};

struct IQvProjectAso : public IUnknown {
    // Names of the loaded server packages (array of strings). The object is also a connection-point
    // container for IQvProjectAsoNotifySink.
    virtual HRESULT STDMETHODCALLTYPE GetLoadedPackages(VARIANT* pvarPackages) = 0;
};

struct IQvProjectAsoNotifySink : public IDispatch {
    // A ProjectChangeKind; for kProjectChangePackages, lChangeCode is a PackageChangeCode.
    virtual HRESULT STDMETHODCALLTYPE NotifyProjectChange(LONG lKind, LONG lChangeCode, LONG lReserved,
                                                          BSTR bstrReserved) = 0;
};

COMKIT_DECLARE_INTERFACE(IIQvPMTalk, IID_IIQvPMTalk)
COMKIT_DECLARE_INTERFACE(IQvProjectStorage, IID_IQvProjectStorage)
COMKIT_DECLARE_INTERFACE(IQvProjectAso, IID_IQvProjectAso)
COMKIT_DECLARE_INTERFACE(IQvProjectAsoNotifySink, IID_IQvProjectAsoNotifySink)

namespace ttmx {
inline constexpr const wchar_t* kProjectManagerStateRequest =
    L"<GetStateOfProjectManager></GetStateOfProjectManager>";
inline constexpr const wchar_t* kProjectAssociationProgId = L"Oltrix.QvProjectRDPAso.1";

// The kind of a project notification (NotifyProjectChange's lKind). The core handles this one
// kind and ignores every other.
enum ProjectChangeKind : LONG {
    kProjectChangePackages = 1,  // the loaded server packages changed
};

// How the loaded packages changed (NotifyProjectChange's lChangeCode), named by what the core does:
// a code that is not ignored starts the settling delay after which the server table is reloaded, or
// restarts it, with the length that the code asks for.
enum PackageChangeCode : LONG {
    kPackageChangeShortSettle = 1,    // the short settling delay, as every code outside this table
    kPackageChangeLongSettle = 2,     // the long settling delay
    kPackageChangeLongSettleAlt = 3,  // the long settling delay, as 2
    kPackageChangeIgnored = 4,        // ignored entirely: no delay starts, a running one goes on as it was
};

// Whether a change code is ignored entirely.
inline bool IsIgnoredPackageChange(LONG code) {
    return code == kPackageChangeIgnored;
}
// Whether a change code asks for the long settling delay.
inline bool IsLongSettlingPackageChange(LONG code) {
    return code == kPackageChangeLongSettle || code == kPackageChangeLongSettleAlt;
}
}  // namespace ttmx
