// Start-up and shutdown of the core, each in its fixed order.
#include <cwchar>
#include <utility>

#if defined(_WIN32)
#include <process.h>
#endif

#include "comkit/connection_point.h"
#include "comkit/critical_section.h"
#include "comkit/mutex.h"
#include "comkit/object.h"
#include "core/lto_mx_base.h"
#include "frame/trace.h"
#include "notify/event_sinks.h"
#include "notify/notifications_thread.h"
#include "platform/clock.h"

namespace ttmx {
namespace {

// Copies `text` into the core's name field, cut to the field's size; a longer name is not refused.
void StoreName(wchar_t (&name)[kCoreNameChars], const wchar_t* text) {
    std::wmemset(name, L'\0', kCoreNameChars);
    if (!text) {
        return;
    }
    for (int i = 0; i < kCoreNameChars - 1 && text[i] != L'\0'; ++i) {
        name[i] = text[i];
    }
}

// Waits for a thread's end without limit and closes its handle.
void JoinThread(HANDLE& thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
}

}  // namespace

HRESULT CLtoMxBase::Initialize(REFCLSID rclsidLocalServer, REFIID riidServer, const wchar_t* pszProxyProgID,
                               const wchar_t* pszDefaultServerKey, bool bLocalServerOnClients,
                               const wchar_t* pszName) {
    comkit::StartupScope startup;
    ResetSettings();

    m_clsidLocalServer.Set() = rclsidLocalServer;
    m_iidServer.Set() = riidServer;
    if (pszProxyProgID && FAILED(m_bstrProxyProgID.Set().AssignCopy(pszProxyProgID))) {
        return E_OUTOFMEMORY;
    }
    if (pszDefaultServerKey && FAILED(m_bstrDefaultServerKey.Set().AssignCopy(pszDefaultServerKey))) {
        return E_OUTOFMEMORY;
    }
    m_bLocalServerOnClients.Set() = bLocalServerOnClients;
    StoreName(m_wszName, pszName);

    // Whatever of the project's data cannot be had stays empty; the core works without it.
    GetProject();

    if (!m_hNotificationsThread) {
        unsigned threadId = 0;
        m_hNotificationsThread =
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, NotificationsThread, this, 0, &threadId));
        if (!m_hNotificationsThread) {
            TraceMessage(
                L"%s - CLtoMxBase::Initialize() ERROR: Can't start the thread for accepting the notifications!!!\n",
                m_wszName);
            return E_FAIL;
        }
        m_dwNotificationsThreadId.store(threadId, std::memory_order_release);
    }
    // A thread that is slow to create its queue does not stop the start: notifications posted
    // before it has one are dropped.
    AwaitNotificationQueue(m_dwNotificationsThreadId.load(std::memory_order_acquire));

    HRESULT hr = CoCreateInstance(CLSID_RedundancyState2, nullptr, CLSCTX_LOCAL_SERVER, IID_IRedundancyState2,
                                  m_spRedundancyState.Set().put_void());
    hr = comkit::InterfaceResult(hr, m_spRedundancyState->Get(), E_NOINTERFACE);
    if (FAILED(hr)) {
        TraceMessage(
            L"%s - CLtoMxBase::Initialize() ERROR: CoCreateInstance(CLSID_RedundancyState2, ...), return 0x%08x\n",
            m_wszName, hr);
        return hr;
    }

    try {
        hr = ReadHosts();
    } catch (...) {
        TraceMessage(L"%s - CLtoMxBase::Initialize() ERROR: Exception happend during ReadHosts!\n",
                     m_wszName);
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        TraceMessage(L"%s - CLtoMxBase::Initialize() ERROR: ReadHosts failed with hr=0x%08x\n", m_wszName,
                     hr);
        return hr;
    }

    {
        // The association object and the advise cookie change only under this lock, so the
        // advise is made at the object that shutdown will withdraw it from (held across the call
        // into the association object: see core/lto_mx_base.h).
        comkit::MutexLock project(m_mtxProject);
        if (m_spProjectAso) {
            if (!*m_pPackageSink) {
                comkit::CComObject<CPackageSink>* sink = nullptr;
                hr = comkit::CComObject<CPackageSink>::CreateInstance(&sink);
                if (FAILED(hr)) {
                    TraceMessage(
                        L"%s - CLtoMxBase::Initialize() ERROR: Can't create ProjectAso sink, CreateInstance failed with hr=0x%08x\n",
                        m_wszName, hr);
                    return hr;
                }
                m_pPackageSink.Set() = sink;
                m_pPackageSink.Get()->m_pLtoMx.Set(this);
            }
            if (m_dwPackageSinkCookie == 0) {
                hr = comkit::AtlAdvise(m_spProjectAso.Get(),
                                       static_cast<IQvProjectAsoNotifySink*>(m_pPackageSink->Get()),
                                       IID_IQvProjectAsoNotifySink, &m_dwPackageSinkCookie);
                if (FAILED(hr)) {
                    TraceMessage(
                        L"%s - CLtoMxBase::Initialize() ERROR: Can't register on ProjectAso notifications (packages), AtlAdvise failed with hr=0x%08x\n",
                        m_wszName, hr);
                    return hr;
                }
            }
        }
    }
    // A step that is not fatal may have answered another success code (a load that found the
    // server list unreadable passes the service's S_FALSE on); the start as a whole succeeded,
    // and the object's creation hands out an object only for S_OK.
    return SUCCEEDED(hr) ? S_OK : hr;
}

void CLtoMxBase::Uninitialize() {
    comkit::StartupScope shutdown;
    // The package sink goes first. Clearing its back pointer waits for an OnPackagesChanged that
    // is under way, so from here on no package update thread can be started.
    comkit::CComPtr<IQvProjectAso> projectAso;
    {
        // Held across the withdrawal, a call into the association object (see core/lto_mx_base.h).
        comkit::MutexLock project(m_mtxProject);
        if (*m_pPackageSink && m_spProjectAso && m_dwPackageSinkCookie != 0) {
            HRESULT hr =
                comkit::AtlUnadvise(m_spProjectAso.Get(), IID_IQvProjectAsoNotifySink, m_dwPackageSinkCookie);
            if (FAILED(hr)) {
                TraceMessage(
                    L"%s - CLtoMxBase::Uninitialize() WARNING: can't unregister from package-notifications, AtlUnadvise returned 0x%08x\n",
                    m_wszName, hr);
            }
        }
        if (*m_pPackageSink) {
            m_dwPackageSinkCookie = 0;
        }
        projectAso = std::move(m_spProjectAso);
    }
    if (*m_pPackageSink) {
        m_pPackageSink.Get()->m_pLtoMx.Clear();
        m_pPackageSink.Set().Release();
    }
    projectAso.Release();

    // The stop event stays set: a package update thread ends at once, without a reload.
    if (m_hEvents[kStopEvent]) {
        SetEvent(m_hEvents[kStopEvent]);
    }
    // The thread takes m_csPackageUpdate on its way out, so it is joined without the lock.
    HANDLE packageUpdateThread = nullptr;
    {
        comkit::CComCritSecLock<comkit::CComAutoCriticalSection> lock(m_csPackageUpdate);
        packageUpdateThread = std::exchange(m_hPackageUpdateThread, nullptr);
    }
    if (packageUpdateThread) {
        JoinThread(packageUpdateThread);  // a reload in progress finishes first
    }

    if (m_hNotificationsThread) {
        // A thread whose queue did not appear during the start-up handshake gets one as soon as it
        // runs: the quit message is posted again until it is queued or the thread has ended.
        const DWORD threadId = m_dwNotificationsThreadId.load(std::memory_order_acquire);
        while (!PostThreadMessageW(threadId, WM_QUIT, 0, 0) &&
               WaitForSingleObject(m_hNotificationsThread, 0) != WAIT_OBJECT_0) {
            SleepMs(0);
        }
        JoinThread(m_hNotificationsThread);
    }
    m_dwNotificationsThreadId.store(0, std::memory_order_release);

    // Entries leave the table under the lock and are destroyed after it: each one ends its
    // redundancy registration and releases its proxy, calls into other processes. The service is
    // still held for that. The redundancy sink leaves with them; clearing its back pointer waits
    // for a notification under way, so that too comes after the lock.
    ServerTable removed;
    comkit::CComPtr<CRedStateSink> redStateSink;
    {
        ServersLock lock(m_csServers);
        removed.swap(m_mapServers);
        redStateSink = std::move(m_pRedStateSink);
    }
    removed.clear();
    m_spRedundancyState.Set().Release();

    if (redStateSink) {
        redStateSink->m_pLtoMx.Clear();
        redStateSink.Release();
    }
    comkit::CComPtr<IUnknown> localServer;
    {
        comkit::MutexLock local(m_mtxLocalServer);
        localServer = std::move(m_spLocalServer);
    }
    localServer.Release();
}

}  // namespace ttmx
