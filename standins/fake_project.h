// Stand-ins for the project manager, the project storage and the project association object,
// through which the system learns its project's data and hears of package changes.
//
// Common behaviour: every call is recorded in the object's log (method, every argument) before
// anything else; a result forced on a method is returned instead of its own and the method does
// nothing else; null output pointers give E_POINTER. Forced results on the interface requests
// (QueryStorageInterface, QueryAssociationInterface) are returned only when they are failures.
//
// Thread safety: free-threaded; settings may change while the system calls. No lock is held while
// a sink is called or released.
#pragma once

#include <string>
#include <vector>

#include "comkit/connection_point.h"
#include "comkit/dispatch.h"
#include "comkit/mutex.h"
#include "comkit/object_root.h"
#include "services/project.h"
#include "standins/call_log.h"
#include "standins/object_ptr.h"

namespace ttmx::standins {

// A reply of a single server project in runtime.
inline constexpr const wchar_t* kServerProjectState =
    L"<Type>Single Server</Type><PMRole>Server</PMRole><ProjectState>Run Time</ProjectState>";
inline constexpr const wchar_t* kDefaultProjectFilePath = L"C:\\Projects\\Plant\\Plant.mcp";

// --- Project association ---------------------------------------------------------------------

enum class ProjectAssociationMethod { QueryAssociationInterface, GetLoadedPackages, Advise };
inline constexpr size_t kProjectAssociationMethodCount = 3;

class FakeProjectAssociation;
template <>
struct ObjectTypeOf<FakeProjectAssociation> : HookedObjectType<FakeProjectAssociation> {};

// IQvProjectAso, and a connection-point container for IQvProjectAsoNotifySink.
//  - GetLoadedPackages: a one-dimensional VARIANT array of the package names (SetLoadedPackages).
//  - FirePackageChange(kind, code) calls NotifyProjectChange(kind, code, 0, null) on every
//    advised sink, on the calling thread and outside every lock; it returns the number called.
class FakeProjectAssociation : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
                               public IQvProjectAso,
                               public comkit::ConnectionPointSource {
  public:
    BEGIN_COM_MAP(FakeProjectAssociation)
    COM_INTERFACE_ENTRY(IQvProjectAso)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IConnectionPoint)
    END_COM_MAP()

    FakeProjectAssociation();
    static HRESULT Create(ObjectPtr<FakeProjectAssociation>* out) { return CreateObject(out); }

    void SetLoadedPackages(std::vector<std::wstring> packages);
    size_t FirePackageChange(LONG lKind, LONG lChangeCode);
    size_t AdvisedSinkCount() const;
    void SetResult(ProjectAssociationMethod method, HRESULT hr) { m_forced.Set(method, hr); }
    void ClearResult(ProjectAssociationMethod method) { m_forced.Clear(method); }
    CallLog& Log() { return m_log; }
    LONG RefCount() const { return static_cast<LONG>(m_dwRef); }

    HRESULT QueryBeforeMap(REFIID riid, void** ppv);

    // IQvProjectAso
    STDMETHODIMP GetLoadedPackages(VARIANT* pvarPackages) override;
    // IConnectionPoint::Advise, recorded and open to a forced result.
    STDMETHODIMP Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;

  private:
    mutable comkit::Mutex m_mutex;
    std::vector<std::wstring> m_packages;
    CallLog m_log;
    ForcedResults<ProjectAssociationMethod, kProjectAssociationMethodCount> m_forced;
};

// --- Project storage --------------------------------------------------------------------------

enum class ProjectStorageMethod { QueryStorageInterface, GetAssociationObject, GetProjectFilePath };
inline constexpr size_t kProjectStorageMethodCount = 3;

class FakeProjectStorage;
template <>
struct ObjectTypeOf<FakeProjectStorage> : HookedObjectType<FakeProjectStorage> {};

// IQvProjectStorage (dual).
//  - GetProjectFilePath: the path set by SetProjectFilePath (kDefaultProjectFilePath at first).
//  - GetAssociationObject: the association object for "Oltrix.QvProjectRDPAso.1"; any other
//    ProgID gives CO_E_CLASSSTRING; no association object set gives REGDB_E_CLASSNOTREG.
class FakeProjectStorage
    : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>,
      public comkit::IDispatchImpl<IQvProjectStorage, &IID_IQvProjectStorage, &LIBID_QvPROJECTRDPASOLib> {
  public:
    BEGIN_COM_MAP(FakeProjectStorage)
    COM_INTERFACE_ENTRY(IQvProjectStorage)
    COM_INTERFACE_ENTRY(IDispatch)
    END_COM_MAP()

    static HRESULT Create(ObjectPtr<FakeProjectStorage>* out) { return CreateObject(out); }
    void FinalRelease();

    void SetProjectFilePath(std::wstring path);
    std::wstring ProjectFilePath() const;
    void SetAssociation(IUnknown* association);
    void SetResult(ProjectStorageMethod method, HRESULT hr) { m_forced.Set(method, hr); }
    void ClearResult(ProjectStorageMethod method) { m_forced.Clear(method); }
    CallLog& Log() { return m_log; }
    LONG RefCount() const { return static_cast<LONG>(m_dwRef); }

    HRESULT QueryBeforeMap(REFIID riid, void** ppv);

    // IQvProjectStorage
    STDMETHODIMP GetAssociationObject(BSTR bstrProgID, IUnknown** ppAssociation) override;
    STDMETHODIMP GetProjectFilePath(BSTR* pbstrPath) override;

  private:
    mutable comkit::Mutex m_mutex;
    std::wstring m_path = kDefaultProjectFilePath;
    comkit::CComPtr<IUnknown> m_association;
    CallLog m_log;
    ForcedResults<ProjectStorageMethod, kProjectStorageMethodCount> m_forced;
};

// --- Project manager --------------------------------------------------------------------------

enum class ProjectManagerMethod { GetStorageDispatch, GetStateOfProjectManager };
inline constexpr size_t kProjectManagerMethodCount = 2;

// IIQvPMTalk.
//  - GetStateOfProjectManager: the reply set by SetStateReply (kServerProjectState at first),
//    whatever the request.
//  - GetStorageDispatch: the storage's IDispatch; no storage set gives E_FAIL.
class FakeProjectManager : public comkit::CComObjectRootEx<comkit::CComMultiThreadModel>, public IIQvPMTalk {
  public:
    BEGIN_COM_MAP(FakeProjectManager)
    COM_INTERFACE_ENTRY(IIQvPMTalk)
    END_COM_MAP()

    static HRESULT Create(ObjectPtr<FakeProjectManager>* out) { return CreateObject(out); }
    void FinalRelease();

    void SetStateReply(std::wstring reply);
    void SetStorage(IDispatch* storage);
    void SetResult(ProjectManagerMethod method, HRESULT hr) { m_forced.Set(method, hr); }
    void ClearResult(ProjectManagerMethod method) { m_forced.Clear(method); }
    CallLog& Log() { return m_log; }
    LONG RefCount() const { return static_cast<LONG>(m_dwRef); }

    // IIQvPMTalk
    STDMETHODIMP GetStorageDispatch(BSTR bstrProject, IDispatch** ppStorage) override;
    STDMETHODIMP GetStateOfProjectManager(BSTR bstrRequest, BSTR* pbstrReply) override;

  private:
    mutable comkit::Mutex m_mutex;
    std::wstring m_reply = kServerProjectState;
    comkit::CComPtr<IDispatch> m_storage;
    CallLog m_log;
    ForcedResults<ProjectManagerMethod, kProjectManagerMethodCount> m_forced;
};

}  // namespace ttmx::standins
