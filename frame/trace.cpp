#include "frame/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "platform/win32.h"

namespace ttmx {

void TraceMessage(const wchar_t* format, ...) noexcept {
    wchar_t line[kTraceBufferChars];
    line[0] = L'\0';
    try {
        va_list args;
        va_start(args, format);
        _vsnwprintf_s(line, kTraceBufferChars, _TRUNCATE, format, args);
        va_end(args);
        line[kTraceBufferChars - 1] = L'\0';
        OutputDebugStringW(line);
    } catch (...) {
        // A trace line is never worth a failure of the caller.
    }
}

}  // namespace ttmx
