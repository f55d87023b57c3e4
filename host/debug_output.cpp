#include "host/debug_output.h"

#include <cstdio>
#include <cstring>

#include "platform/win32.h"

namespace ttmx::host {

#ifdef _WIN32

namespace {

// Code of the exception through which OutputDebugString hands a line to a debugger: the first
// information word is the length of the text (with its terminator), the second the ANSI text.
// Where the wide variant is raised first and nobody takes it, the ANSI one follows, so taking only
// the ANSI one shows every line once.
constexpr DWORD kDebugPrintException = 0x40010006;

LONG CALLBACK CopyDebugOutput(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
    if (record && record->ExceptionCode == kDebugPrintException && record->NumberParameters >= 2) {
        const auto length = static_cast<size_t>(record->ExceptionInformation[0]);
        const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        if (text && length > 0) {
            std::fwrite(text, 1, strnlen(text, length), stderr);
            std::fflush(stderr);
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;  // the system's own handling goes on
}

}  // namespace

void ForwardDebugOutputToStderr() {
    AddVectoredExceptionHandler(1, CopyDebugOutput);
}

#else

void ForwardDebugOutputToStderr() {}

#endif

}  // namespace ttmx::host
