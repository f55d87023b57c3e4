// The project's basic data: the project manager's state reply, the project file's path, this
// computer's role and own server prefix, and the project association object.
#include "config/project_info.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <string_view>
#include <utility>

#include "comkit/bstr.h"
#include "comkit/com_ptr.h"
#include "comkit/critical_section.h"
#include "comkit/mutex.h"
#include "core/lto_mx_base.h"
#include "core/server_prefix.h"
#include "frame/trace.h"
#include "services/oltrix50.h"
#include "services/project.h"

namespace ttmx {
namespace {

// Longest opening or closing tag that is searched for, brackets included.
constexpr size_t kTagTextChars = 99;

std::wstring MakeTag(const wchar_t* opening, const wchar_t* tag) {
    std::wstring text(opening);
    text += tag ? tag : L"";
    text += L'>';
    if (text.size() > kTagTextChars) {
        text.resize(kTagTextChars);
    }
    return text;
}

// An item of the state reply that a flag is read from.
struct FlagItem {
    BOOL* pbFlag;
    const wchar_t* pszTag;
    const wchar_t* pszTrueValue;
    const wchar_t* pszMissingFormat;
};

}  // namespace

bool GetXmlTagValue(const wchar_t* text, const wchar_t* tag, wchar_t* buffer, size_t capacity) {
    auto notFound = [&] {
        if (buffer && capacity > 0) {
            buffer[0] = L'\0';
        }
        return false;
    };
    if (!text) {
        return notFound();
    }
    const std::wstring opening = MakeTag(L"<", tag);
    const std::wstring closing = MakeTag(L"</", tag);
    const std::wstring_view reply(text);
    const size_t open = reply.find(opening);
    if (open == std::wstring_view::npos) {
        return notFound();
    }
    const size_t valueStart = open + opening.size();
    const size_t close = reply.find(closing, valueStart);
    if (close == std::wstring_view::npos) {
        return notFound();
    }
    if (buffer && capacity > 0) {
        std::wmemset(buffer, L'\0', capacity);
        const size_t length = std::min(close - valueStart, capacity - 1);
        std::wmemcpy(buffer, text + valueStart, length);
    }
    return true;
}

HRESULT GetBasicOltrixData(BSTR* pbstrProjectPath, BOOL* pbIsMultiClient, BOOL* pbIsClient, BOOL* pbIsRuntime,
                           IQvProjectStorage** ppStorage, const wchar_t* pszName) {
    const wchar_t* name = pszName ? pszName : L"";
    const wchar_t* const kNoProjectManager =
        L"%s - GetBasicOltrixData() ERROR: can't get basic project's data (can't get IIQvPMTalk interface from ProjectManager, failed with hr=0x%08x)\n";

    comkit::CComPtr<IIQvPMTalk> projectManager;
    HRESULT hr = CoCreateInstance(CLSID_ProjectManager, nullptr, CLSCTX_ALL, IID_IIQvPMTalk,
                                  projectManager.put_void());
    hr = comkit::InterfaceResult(hr, projectManager.Get(), E_NOINTERFACE);
    if (FAILED(hr)) {
        TraceMessage(kNoProjectManager, name, hr);
        return hr;
    }

    comkit::CComPtr<IQvProjectStorage> storage;
    if (pbstrProjectPath || ppStorage) {
        comkit::CComBSTR noProject;
        noProject.MakeEmpty();
        comkit::CComPtr<IDispatch> storageDispatch;
        hr = projectManager->GetStorageDispatch(noProject, storageDispatch.put());
        hr = comkit::InterfaceResult(hr, storageDispatch.Get(), E_POINTER);
        if (FAILED(hr)) {
            TraceMessage(
                L"%s - GetBasicOltrixData() ERROR: can't get the project's storage interface, IPMTalk->GetStorageDispatch returned hr=0x%08x\n",
                name, hr);
            return hr;
        }
        hr = storageDispatch->QueryInterface(IID_IQvProjectStorage, storage.put_void());
        hr = comkit::InterfaceResult(hr, storage.Get(), E_NOINTERFACE);
        if (FAILED(hr)) {
            TraceMessage(
                L"%s - GetBasicOltrixData() ERROR: IDispStorage->QueryInterface(IID_IQvProjectStorage) returned hr=0x%08x\n",
                name, hr);
            return hr;
        }
        if (ppStorage) {
            if (*ppStorage) {
                (*ppStorage)->Release();
                *ppStorage = nullptr;
            }
            storage.CopyTo(ppStorage);
        }
    }

    comkit::CComBSTR request(kProjectManagerStateRequest);
    comkit::CComBSTR reply;
    hr = projectManager->GetStateOfProjectManager(request, reply.put());
    if (FAILED(hr)) {
        TraceMessage(kNoProjectManager, name, hr);
        return hr;
    }

    if (pbstrProjectPath) {
        SysFreeString(*pbstrProjectPath);
        *pbstrProjectPath = QvGetPathMCP(storage.Get());
    }

    const FlagItem items[] = {
        {pbIsMultiClient, L"Type", L"Multi Client",
         L"%s - GetBasicOltrixData() ERROR: can't get project's type, IIQvPMTalk->GetStateOfProjectManager returned '%s'\n"},
        {pbIsClient, L"PMRole", L"Client",
         L"%s - GetBasicOltrixData() ERROR: can't get machine-type, IIQvPMTalk->GetStateOfProjectManager returned '%s'\n"},
        {pbIsRuntime, L"ProjectState", L"Run Time",
         L"%s - GetBasicOltrixData() ERROR: can't get project's runtime status, IIQvPMTalk->GetStateOfProjectManager returned '%s'\n"},
    };
    HRESULT result = hr;
    wchar_t value[kTagValueCapacity];
    for (const FlagItem& item : items) {
        if (!item.pbFlag) {
            continue;
        }
        GetXmlTagValue(TextOf(reply), item.pszTag, value, kTagValueCapacity);
        const unsigned length = static_cast<unsigned>(std::wcslen(value));
        if (length != 0) {
            *item.pbFlag = EqualsIgnoringAsciiCase(value, length, item.pszTrueValue) ? TRUE : FALSE;
        } else {
            TraceMessage(item.pszMissingFormat, name, TextOf(reply));
            result = S_FALSE;
        }
    }
    return result;
}

HRESULT CLtoMxBase::GetProject() {
    // One GetProject at a time: the values are gathered from the old ones, so two overlapping runs
    // could otherwise store a mix of both. Held across the project manager's calls (see
    // core/lto_mx_base.h for why that is deliberate); m_csServers is taken inside it.
    comkit::MutexLock oneAtATime(m_mtxProject);

    BOOL bIsMultiClient;
    BOOL bIsClient;
    comkit::CComBSTR ownPrefix;
    comkit::CComBSTR oldPath;
    {
        ServersLock lock(m_csServers);
        oldPath.Attach(m_bstrProjectPath.Detach());
        bIsMultiClient = m_bIsMultiClient;
        bIsClient = m_bIsClient;
        ownPrefix = m_bstrOwnPrefix;
    }
    oldPath.Empty();

    // Selection reads these under m_csServers: the new strings are swapped in while it is held,
    // and the old ones are freed after it is gone.
    auto store = [&](comkit::CComBSTR& path) {
        if (ownPrefix.Length() == 0) {
            ownPrefix.MakeEmpty();  // empty, never missing
        }
        ServersLock lock(m_csServers);
        std::swap(m_bstrProjectPath, path);
        std::swap(m_bstrOwnPrefix, ownPrefix);
        m_bIsMultiClient = bIsMultiClient;
        m_bIsClient = bIsClient;
    };

    comkit::CComBSTR path;
    comkit::CComPtr<IQvProjectStorage> storage;
    HRESULT hr =
        GetBasicOltrixData(path.put(), &bIsMultiClient, &bIsClient, nullptr, storage.put(), m_wszName);
    if (FAILED(hr)) {
        TraceMessage(L"%s - CLtoMxBase::GetProject() ERROR: GetBasicOltrixData failed with hr=0x%08x)\n",
                     m_wszName, hr);
        return hr;
    }
    if (bIsMultiClient) {
        bIsClient = FALSE;  // on a multi-client project the computer never counts as a client
    } else {
        ownPrefix.Empty();
        hr = GetOwnServerPrefix(path, ownPrefix.put());
        if (FAILED(hr)) {
            TraceMessage(
                L"%s - CLtoMxBase::GetProject() ERROR: GetOwnServerPrefix (Oltrix50.dll) failed with hr=0x%08x)\n",
                m_wszName, hr);
            ownPrefix.Empty();
            store(path);
            return hr;
        }
    }
    if (ownPrefix.Length() != 0 && !ContainsPrefixSeparator(ownPrefix, ownPrefix.Length())) {
        if (FAILED(ownPrefix.Append(kPrefixSeparator))) {
            return E_OUTOFMEMORY;
        }
    }
    store(path);

    comkit::CComBSTR associationProgId(kProjectAssociationProgId);
    comkit::CComPtr<IUnknown> association;
    hr = storage->GetAssociationObject(associationProgId, association.put());
    hr = comkit::InterfaceResult(hr, association.Get(), E_POINTER);
    if (FAILED(hr)) {
        TraceMessage(
            L"%s - CLtoMxBase::GetProject() ERROR: IProjectAsoUnk->QueryInterface(IID_IQvProjectAso) failed with hr=0x%08x)\n",
            m_wszName, hr);
        return hr;
    }
    comkit::CComPtr<IQvProjectAso> projectAso;
    hr = association->QueryInterface(IID_IQvProjectAso, projectAso.put_void());
    // m_mtxProject guards the association object and the advise cookie: start-up and shutdown
    // take it to advise the package sink at the object and to withdraw that advise. While the
    // sink is advised at it, it stays: a later run on a caller's thread must not take away the
    // object from which shutdown withdraws that advise.
    if (m_dwPackageSinkCookie == 0) {
        m_spProjectAso = projectAso;
    }
    return hr;
}

}  // namespace ttmx
