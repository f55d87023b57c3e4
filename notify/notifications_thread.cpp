// The notification thread and the conversion of redundancy notifications into its messages.
#include "notify/notifications_thread.h"

#include <cstdint>
#include <limits>

#include "comkit/critical_section.h"
#include "core/lto_mx_base.h"
#include "frame/trace.h"
#include "notify/notification_messages.h"
#include "platform/clock.h"

namespace ttmx {
namespace {

// The unsigned cast keeps a sign bit out of the mask and shift: 0x00020001 gives 1 here and 2 from
// HighState.
LONG LowState(LPARAM lParam) {
    return static_cast<LONG>(static_cast<ULONG_PTR>(lParam) & 0xFFFF);
}
LONG HighState(LPARAM lParam) {
    return static_cast<LONG>((static_cast<ULONG_PTR>(lParam) >> 16) & 0xFFFF);
}

void FreeConnectionStateText(LPARAM lParam) {
    SysFreeString(reinterpret_cast<BSTR>(lParam));
}

// Messages queued behind WM_QUIT are not handled, but the strings they own are freed.
void DiscardQueuedMessages() {
    MSG msg;
    // PeekMessageW returns at once when the queue is empty, so this loop ends where GetMessageW
    // would wait.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == MSG_CONNECTIONSTATE_NOTIFICATION) {
            FreeConnectionStateText(msg.lParam);
        }
    }
}

}  // namespace

void CLtoMxBase::ApplyRedundancyNotification(WPARAM wParam, LPARAM lParam) {
    // Declared before the lock because locals are destroyed in reverse order; behind it, the proxy
    // would be released with m_csServers still held.
    CServerEntryMx::DetachedProxy dropped;  // released after the lock
    // WPARAM has 64 bits on Win64, and the cast below would cut 0x100000005 to 5 and reach another
    // registration's entry.
    if (wParam > std::numeric_limits<DWORD>::max()) {
        return;  // no registration has such a cookie
    }
    ServersLock lock(m_csServers);
    if (CServerEntryMx* entry = m_mapServers.FindByRedundancyCookie(static_cast<DWORD>(wParam))) {
        dropped = entry->ApplyNotifiedStates(LowState(lParam), HighState(lParam));
    }
}

void CLtoMxBase::ApplyReleaseProxyNotification(WPARAM wParam, LPARAM lParam) {
    CServerEntryMx::DetachedProxy dropped;  // released after the lock
    ServersLock lock(m_csServers);
    CServerEntryMx* entry = m_mapServers.FindByAddress(static_cast<std::uintptr_t>(lParam));
    // The cookie ties the request to one proxy: a message posted with 16 leaves an entry now
    // advised under 17 alone.
    if (entry && static_cast<WPARAM>(entry->m_dwProxySinkCookie.load(std::memory_order_relaxed)) == wParam) {
        dropped = entry->DetachProxy();
    }
}

void HandleNotificationMessage(CLtoMxBase& core, const MSG& msg) {
    core.HandleNotificationMessage(msg);
}

void CLtoMxBase::HandleNotificationMessage(const MSG& msg) {
    // Each handler has its own try block, so an exception costs one message: unwinding frees the
    // lock, the catch traces, and the loop in NotificationsThread goes on.
    switch (msg.message) {
        case MSG_REDUNDANCY_NOTIFICATION:
            try {
                ApplyRedundancyNotification(msg.wParam, msg.lParam);
            } catch (...) {
                TraceMessage(
                    L"%s - CLtoMxBase::NotificationsThread() ERROR: Exception happend during processing of MSG_REDUNDANCY_NOTIFICATION!\n",
                    m_wszName);
            }
            break;
        case MSG_RELEASEPROXY_NOTIFICATION:
            try {
                ApplyReleaseProxyNotification(msg.wParam, msg.lParam);
            } catch (...) {
                TraceMessage(
                    L"%s - CLtoMxBase::NotificationsThread() ERROR: Exception happend during processing of MSG_RELEASEPROXY_NOTIFICATION!\n",
                    m_wszName);
            }
            break;
        case MSG_CONNECTIONSTATE_NOTIFICATION:
            FreeConnectionStateText(msg.lParam);
            break;
        default:
            break;
    }
}

unsigned __stdcall NotificationsThread(void* pvCore) {
    auto* core = static_cast<CLtoMxBase*>(pvCore);
    if (!core) {
        return 0;
    }
    const HRESULT hrApartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    MSG msg;
    for (;;) {
        // The first call also creates the queue that AwaitNotificationQueue probes for. The result
        // is BOOL but can be -1 on error, when msg holds no message to handle.
        const BOOL received = GetMessageW(&msg, nullptr, 0, 0);
        if (received == 0 || received == -1) {
            break;  // WM_QUIT, or a queue that cannot be read any more
        }
        core->HandleNotificationMessage(msg);
    }
    DiscardQueuedMessages();
    // S_FALSE counts as success too and needs its CoUninitialize; a failed CoInitializeEx must not
    // be balanced.
    if (SUCCEEDED(hrApartment)) {
        CoUninitialize();
    }
    return 0;
}

bool AwaitNotificationQueue(DWORD dwThreadId) {
    const DWORD start = TickCount();
    for (;;) {
        // The post fails while the thread has no queue; once queued, WM_NULL falls into the
        // default case of HandleNotificationMessage.
        if (PostThreadMessageW(dwThreadId, WM_NULL, 0, 0)) {
            return true;
        }
        // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFF00 to 0x000002E8 is
        // 0x3E8, the full 1000 ms.
        if (static_cast<DWORD>(TickCount() - start) >= kNotificationQueueWaitMs) {
            return false;
        }
        SleepMs(0);
    }
}

void CLtoMxBase::OnRedundancyStateChanged(DWORD dwCookie, DWORD dwStatePC1, DWORD dwStatePC2) {
    // Only a pair of unknown states is dropped; with one known state the message is still posted.
    if (dwStatePC1 == kRedundancyStateUnknown && dwStatePC2 == kRedundancyStateUnknown) {
        return;
    }
    // Only the low 16 bits of each state travel.
    const ULONG_PTR states = (static_cast<ULONG_PTR>(dwStatePC2 & 0xFFFF) << 16) | (dwStatePC1 & 0xFFFF);
    // PC1 0x10003 and PC2 0x20001 travel as 0x00010003, read back as 3 and 1. The result is
    // ignored, so a notification that cannot be queued is lost.
    PostNotification(MSG_REDUNDANCY_NOTIFICATION, static_cast<WPARAM>(dwCookie), static_cast<LPARAM>(states));
}

}  // namespace ttmx
