#include "standins/oltrix50_standin.h"
#include "core/lock_kinds.h"

#include "services/project.h"
#include "standins/text.h"

namespace ttmx::standins {

using Arg = LoggedArgument;

Oltrix50Settings& Oltrix50Settings::Instance() {
    static Oltrix50Settings settings;
    return settings;
}

void Oltrix50Settings::SetOwnPrefix(std::wstring prefix) {
    comkit::MutexLock lock(m_mutex);
    m_ownPrefix = std::move(prefix);
}

std::wstring Oltrix50Settings::OwnPrefix() const {
    comkit::MutexLock lock(m_mutex);
    return m_ownPrefix;
}

void Oltrix50Settings::SetDistConfObject(IUnknown* object) {
    comkit::CComPtr<IUnknown> replaced(object);
    {
        comkit::MutexLock lock(m_mutex);
        m_distConf.Swap(replaced);
    }
    // The old object is released here, outside the lock.
}

comkit::CComPtr<IUnknown> Oltrix50Settings::DistConfObject() const {
    comkit::MutexLock lock(m_mutex);
    return m_distConf;
}

void Oltrix50Settings::RunFirstUse() {
    // Other threads wait here until the first run has ended. The first-use function must not call
    // one of the library functions itself, as that would enter call_once again on the same flag.
    std::call_once(m_firstUseRun, [this] {
        if (m_firstUse) {
            m_firstUse();
        }
    });
}

// The first-use function and its once flag stay as they are, so a reset does not make it run
// again.
void Oltrix50Settings::Reset() {
    SetDistConfObject(nullptr);
    SetOwnPrefix(L"");
    m_forced.ClearAll();
    m_log.Clear();
}

}  // namespace ttmx::standins

using ttmx::standins::Arg;
using ttmx::standins::Oltrix50Function;
using ttmx::standins::Oltrix50Settings;

using ttmx::AssertCallOutOfCore;
using ttmx::kAllowedAtProjectCalls;

HRESULT GetOwnServerPrefix(BSTR bstrProjectPath, BSTR* pbstrPrefix) {
    AssertCallOutOfCore(kAllowedAtProjectCalls, "GetOwnServerPrefix");
    Oltrix50Settings& settings = Oltrix50Settings::Instance();
    settings.RunFirstUse();
    settings.Log().Record(L"GetOwnServerPrefix", {Arg::String(bstrProjectPath), Arg::Address(pbstrPrefix)});
    HRESULT hr = S_OK;
    if (settings.ForcedResult(Oltrix50Function::GetOwnServerPrefix, &hr) && FAILED(hr)) {
        return hr;
    }
    if (!pbstrPrefix) {
        return E_POINTER;
    }
    const std::wstring prefix = settings.OwnPrefix();
    *pbstrPrefix = SysAllocStringLen(prefix.data(), static_cast<UINT>(prefix.size()));
    return *pbstrPrefix ? hr : E_OUTOFMEMORY;
}

HRESULT QvBindToDistConfObject(BSTR bstrProjectPath, REFIID riid, void** ppv) {
    AssertCallOutOfCore(kAllowedAtProjectCalls, "QvBindToDistConfObject");
    Oltrix50Settings& settings = Oltrix50Settings::Instance();
    settings.RunFirstUse();
    settings.Log().Record(L"QvBindToDistConfObject",
                          {Arg::String(bstrProjectPath), Arg::Address(&riid), Arg::Address(ppv)});
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    HRESULT hr = S_OK;
    if (settings.ForcedResult(Oltrix50Function::QvBindToDistConfObject, &hr) && FAILED(hr)) {
        return hr;
    }
    comkit::CComPtr<IUnknown> object = settings.DistConfObject();
    if (!object) {
        return E_FAIL;
    }
    return object->QueryInterface(riid, ppv);
}

BSTR QvGetPathMCP(IQvProjectStorage* pStorage) {
    AssertCallOutOfCore(kAllowedAtProjectCalls, "QvGetPathMCP");
    Oltrix50Settings& settings = Oltrix50Settings::Instance();
    settings.RunFirstUse();
    settings.Log().Record(L"QvGetPathMCP", {Arg::Address(pStorage)});
    HRESULT hr = S_OK;
    if ((settings.ForcedResult(Oltrix50Function::QvGetPathMCP, &hr) && FAILED(hr)) || !pStorage) {
        return nullptr;
    }
    BSTR path = nullptr;
    if (FAILED(pStorage->GetProjectFilePath(&path))) {
        SysFreeString(path);
        return nullptr;
    }
    return path;
}
