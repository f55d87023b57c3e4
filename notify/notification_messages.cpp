/*
 * Both entry points end in one PostThreadMessageW call; on false nothing was queued, so a string
 * passed in lParam still belongs to the caller.
 */
#include "notify/notification_messages.h"

#include "core/lto_mx_base.h"

namespace ttmx {

bool PostNotification(CLtoMxBase& core, UINT message, WPARAM wParam, LPARAM lParam) {
    return core.PostNotification(message, wParam, lParam);
}

bool CLtoMxBase::PostNotification(UINT message, WPARAM wParam, LPARAM lParam) {
    const DWORD threadId = m_dwNotificationsThreadId.load(std::memory_order_acquire);
    if (threadId == 0) {
        return false;
    }
    return PostThreadMessageW(threadId, message, wParam, lParam) != FALSE;
}

}  // namespace ttmx
