// Functions of the runtime library Oltrix50, which the core calls. The library is closed; the
// build links whatever implementation stands in its place. On Windows the component library
// imports them from Oltrix50.dll, which exports them.
#pragma once

#include "platform/win32.h"

#if defined(_WIN32) && defined(TTMX_BUILDING_OLTRIX50)
#define OLTRIX50_API __declspec(dllexport)
#else
#define OLTRIX50_API
#endif

struct IQvProjectStorage;

// This computer's server prefix for the project at bstrProjectPath, with or without "::".
OLTRIX50_API HRESULT GetOwnServerPrefix(BSTR bstrProjectPath, BSTR* pbstrPrefix);
// Binds to the distributed configuration object of the project.
OLTRIX50_API HRESULT QvBindToDistConfObject(BSTR bstrProjectPath, REFIID riid, void** ppv);
// A new string with the path of the project file, owned by the caller; null when it cannot be had.
OLTRIX50_API BSTR QvGetPathMCP(IQvProjectStorage* pStorage);
