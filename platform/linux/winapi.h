// The Win32, COM and OLE Automation names the system uses, for the Linux build. Declarations
// follow the Windows SDK's names, argument order and types, so one source compiles against both.
#pragma once

#include "platform/linux/win_types.h"
#include "platform/linux/win_guid.h"
#include "platform/linux/win_com.h"
#include "platform/linux/win_oleauto.h"
#include "platform/linux/win_ocidl.h"
#include "platform/linux/win_sync.h"
#include "platform/linux/win_message.h"
#include "platform/linux/win_system.h"
#include "platform/linux/win_crt.h"
