// The project's basic data as the runtime's project manager reports it, and the reader of the
// tagged items in the project manager's state reply.
#pragma once

#include <cstddef>

#include "platform/win32.h"

struct IQvProjectStorage;

namespace ttmx {

// Capacity, terminator included, of the buffer into which an item of the state reply is read.
inline constexpr size_t kTagValueCapacity = 260;

// Asks the project manager for the loaded project's data. Every out-argument is optional (null
// when not wanted): the project file's path (an old string in it is freed first), the multi-client
// flag ("Type" is "Multi Client"), the client flag ("PMRole" is "Client"), the runtime flag
// ("ProjectState" is "Run Time"), and the project storage (a reference in it is released first).
// A flag whose item is missing or empty in the reply keeps its old value; the reply is traced.
// Returns a failure code when the project manager, its storage or its state cannot be had (no flag
// and no path written then), 1 when a requested item was missing, else the state query's result.
// Takes no lock; makes calls into the project manager and the runtime library.
HRESULT GetBasicOltrixData(BSTR* pbstrProjectPath, BOOL* pbIsMultiClient, BOOL* pbIsClient, BOOL* pbIsRuntime,
                           IQvProjectStorage** ppStorage, const wchar_t* pszName);

// Reads the value of the first item <tag>value</tag> in `text`: the first opening tag (exact case)
// and the next closing tag after it win; nesting is not understood. Each tag is cut to 99
// characters with its brackets. On success `buffer` holds at most capacity - 1 characters of the
// value, zero-filled behind them, and the result is true; when either tag is missing the buffer is
// emptied and the result is false.
bool GetXmlTagValue(const wchar_t* text, const wchar_t* tag, wchar_t* buffer, size_t capacity);

}  // namespace ttmx
