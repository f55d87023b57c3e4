// Functions of the runtime library Oltrix50, which the core calls. The library is closed; the
// build links whatever implementation stands in its place.
#pragma once

#include "platform/win32.h"

struct IQvProjectStorage;

// This computer's server prefix for the project at bstrProjectPath, with or without "::".
HRESULT GetOwnServerPrefix(BSTR bstrProjectPath, BSTR* pbstrPrefix);
// Binds to the distributed configuration object of the project.
HRESULT QvBindToDistConfObject(BSTR bstrProjectPath, REFIID riid, void** ppv);
// A new string with the path of the project file, owned by the caller; null when it cannot be had.
BSTR QvGetPathMCP(IQvProjectStorage* pStorage);
