// The one header through which the system reaches COM, OLE Automation and Win32.
// On Windows it is the real API; elsewhere the same names come from our own layer in platform/linux.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <ocidl.h>
#include <olectl.h>  // CONNECT_E_* and SELFREG_E_* codes
#else
#include "platform/linux/winapi.h"
#endif
