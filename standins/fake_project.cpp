#include "standins/fake_project.h"
#include "core/lock_kinds.h"

#include "comkit/variant.h"
#include "standins/text.h"

namespace ttmx::standins {

using Arg = LoggedArgument;

// --- FakeProjectAssociation -------------------------------------------------------------------

FakeProjectAssociation::FakeProjectAssociation()
    : comkit::ConnectionPointSource(IID_IQvProjectAsoNotifySink) {}

void FakeProjectAssociation::SetLoadedPackages(std::vector<std::wstring> packages) {
    comkit::MutexLock lock(m_mutex);
    m_packages = std::move(packages);
}

// The result counts the sinks called, whatever each of them returned.
size_t FakeProjectAssociation::FirePackageChange(LONG lKind, LONG lChangeCode) {
    size_t called = 0;
    ForEachSink<IQvProjectAsoNotifySink>([&](IQvProjectAsoNotifySink* sink) {
        sink->NotifyProjectChange(lKind, lChangeCode, 0, nullptr);
        ++called;
    });
    return called;
}

size_t FakeProjectAssociation::AdvisedSinkCount() const {
    return SinkCount();
}

// Only a forced failure blocks the association interface. A forced success, or a request for
// another interface, ends in S_FALSE with `ppv` untouched.
HRESULT FakeProjectAssociation::QueryBeforeMap(REFIID riid, void** ppv) {
    HRESULT forced = S_OK;
    if (IsEqualIID(riid, IID_IQvProjectAso) &&
        m_forced.Get(ProjectAssociationMethod::QueryAssociationInterface, &forced) && FAILED(forced)) {
        if (ppv) {
            *ppv = nullptr;
        }
        return forced;
    }
    return S_FALSE;
}

STDMETHODIMP FakeProjectAssociation::GetLoadedPackages(VARIANT* pvarPackages) {
    AssertCallOutOfCore(kAllowedAtProjectCalls, "IQvProjectAso::GetLoadedPackages");
    m_log.Record(L"GetLoadedPackages", {Arg::Address(pvarPackages)});
    HRESULT forced = S_OK;
    if (m_forced.Get(ProjectAssociationMethod::GetLoadedPackages, &forced)) {
        return forced;
    }
    if (!pvarPackages) {
        return E_POINTER;
    }
    std::vector<std::wstring> packages;
    {
        comkit::MutexLock lock(m_mutex);
        packages = m_packages;
    }
    VariantClear(pvarPackages);
    return comkit::MakeTextList(packages, pvarPackages);
}

STDMETHODIMP FakeProjectAssociation::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    AssertCallOutOfCore(kAllowedAtProjectCalls, "the project association's Advise");
    m_log.Record(L"Advise", {Arg::Address(pUnkSink), Arg::Address(pdwCookie)});
    HRESULT forced = S_OK;
    if (m_forced.Get(ProjectAssociationMethod::Advise, &forced)) {
        if (pdwCookie) {
            *pdwCookie = 0;
        }
        return forced;
    }
    return comkit::ConnectionPointSource::Advise(pUnkSink, pdwCookie);
}

// --- FakeProjectStorage -----------------------------------------------------------------------

void FakeProjectStorage::FinalRelease() {
    comkit::CComPtr<IUnknown> association;
    comkit::MutexLock lock(m_mutex);
    association.Swap(m_association);
    // `association` is released after the lock is given up (destruction runs in reverse order).
}

void FakeProjectStorage::SetProjectFilePath(std::wstring path) {
    comkit::MutexLock lock(m_mutex);
    m_path = std::move(path);
}

std::wstring FakeProjectStorage::ProjectFilePath() const {
    comkit::MutexLock lock(m_mutex);
    return m_path;
}

void FakeProjectStorage::SetAssociation(IUnknown* association) {
    comkit::CComPtr<IUnknown> replaced(association);
    comkit::MutexLock lock(m_mutex);
    m_association.Swap(replaced);
}

HRESULT FakeProjectStorage::QueryBeforeMap(REFIID riid, void** ppv) {
    HRESULT forced = S_OK;
    if (IsEqualIID(riid, IID_IQvProjectStorage) &&
        m_forced.Get(ProjectStorageMethod::QueryStorageInterface, &forced) && FAILED(forced)) {
        if (ppv) {
            *ppv = nullptr;
        }
        return forced;
    }
    return S_FALSE;
}

STDMETHODIMP FakeProjectStorage::GetAssociationObject(BSTR bstrProgID, IUnknown** ppAssociation) {
    AssertCallOutOfCore(kAllowedAtProjectCalls, "IQvProjectStorage::GetAssociationObject");
    m_log.Record(L"GetAssociationObject", {Arg::String(bstrProgID), Arg::Address(ppAssociation)});
    HRESULT forced = S_OK;
    if (m_forced.Get(ProjectStorageMethod::GetAssociationObject, &forced)) {
        return forced;
    }
    if (!ppAssociation) {
        return E_POINTER;
    }
    *ppAssociation = nullptr;
    if (StringOf(bstrProgID) != kProjectAssociationProgId) {
        return CO_E_CLASSSTRING;
    }
    comkit::CComPtr<IUnknown> association;
    {
        comkit::MutexLock lock(m_mutex);
        association = m_association;
    }
    if (!association) {
        return REGDB_E_CLASSNOTREG;
    }
    return association->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppAssociation));
}

STDMETHODIMP FakeProjectStorage::GetProjectFilePath(BSTR* pbstrPath) {
    AssertCallOutOfCore(kAllowedAtProjectCalls, "IQvProjectStorage::GetProjectFilePath");
    m_log.Record(L"GetProjectFilePath", {Arg::Address(pbstrPath)});
    HRESULT forced = S_OK;
    if (m_forced.Get(ProjectStorageMethod::GetProjectFilePath, &forced)) {
        return forced;
    }
    if (!pbstrPath) {
        return E_POINTER;
    }
    *pbstrPath = AllocText(ProjectFilePath());
    return *pbstrPath ? S_OK : E_OUTOFMEMORY;
}

// --- FakeProjectManager -----------------------------------------------------------------------

void FakeProjectManager::FinalRelease() {
    comkit::CComPtr<IDispatch> storage;
    comkit::MutexLock lock(m_mutex);
    storage.Swap(m_storage);
}

void FakeProjectManager::SetStateReply(std::wstring reply) {
    comkit::MutexLock lock(m_mutex);
    m_reply = std::move(reply);
}

void FakeProjectManager::SetStorage(IDispatch* storage) {
    comkit::CComPtr<IDispatch> replaced(storage);
    comkit::MutexLock lock(m_mutex);
    m_storage.Swap(replaced);
}

STDMETHODIMP FakeProjectManager::GetStorageDispatch(BSTR bstrProject, IDispatch** ppStorage) {
    AssertCallOutOfCore(kAllowedAtProjectCalls, "the project manager's GetStorageDispatch");
    m_log.Record(L"GetStorageDispatch", {Arg::String(bstrProject), Arg::Address(ppStorage)});
    HRESULT forced = S_OK;
    if (m_forced.Get(ProjectManagerMethod::GetStorageDispatch, &forced)) {
        return forced;
    }
    if (!ppStorage) {
        return E_POINTER;
    }
    comkit::CComPtr<IDispatch> storage;
    {
        comkit::MutexLock lock(m_mutex);
        storage = m_storage;
    }
    *ppStorage = nullptr;
    return storage ? storage.CopyTo(ppStorage) : E_FAIL;
}

STDMETHODIMP FakeProjectManager::GetStateOfProjectManager(BSTR bstrRequest, BSTR* pbstrReply) {
    AssertCallOutOfCore(kAllowedAtProjectCalls, "the project manager's GetStateOfProjectManager");
    m_log.Record(L"GetStateOfProjectManager", {Arg::String(bstrRequest), Arg::Address(pbstrReply)});
    HRESULT forced = S_OK;
    if (m_forced.Get(ProjectManagerMethod::GetStateOfProjectManager, &forced)) {
        return forced;
    }
    if (!pbstrReply) {
        return E_POINTER;
    }
    std::wstring reply;
    {
        comkit::MutexLock lock(m_mutex);
        reply = m_reply;
    }
    *pbstrReply = AllocText(reply);
    return *pbstrReply ? S_OK : E_OUTOFMEMORY;
}

}  // namespace ttmx::standins
