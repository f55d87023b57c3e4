// Messages of the core's notification thread and the rule by which every poster sends them.
#pragma once

#include "platform/win32.h"

namespace ttmx {

class CLtoMxBase;

// wParam: the redundancy registration cookie of the pair (CServerEntryMx::RedundancyCookie); lParam: low 16
// bits state of PC1, high 16 bits PC2.
inline constexpr UINT MSG_REDUNDANCY_NOTIFICATION = WM_USER;
// wParam: the entry's m_dwProxySinkCookie when posted; lParam: the entry's address (looked up in
// the table's index of addresses, and used to reach the entry only once it is found there).
inline constexpr UINT MSG_RELEASEPROXY_NOTIFICATION = WM_USER + 1;
// wParam: the entry's new m_nActiveHostPC; lParam: a BSTR copy of its prefix owned by the message.
inline constexpr UINT MSG_CONNECTIONSTATE_NOTIFICATION = WM_USER + 2;

// The posting rule, CLtoMxBase::PostNotification: reads the core's m_dwNotificationsThreadId
// without a lock; 0 drops the notification, otherwise the message is posted to that thread. True
// when it was queued. This entry point is the same for code outside the core.
bool PostNotification(CLtoMxBase& core, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace ttmx
