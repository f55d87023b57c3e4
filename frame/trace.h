// Diagnostic trace: every diagnostic line of the system goes through TraceMessage.
// The line is formatted into 256 wide characters on the caller's stack (at most 255 characters
// and the terminator; longer output is cut and loses its line end) and handed to the debug-output
// channel in one call. No heap, no lock, no state: safe on every thread at once, never fails.
//
// In wide formats %s takes a wide string, as the system's trace texts expect.
#pragma once

namespace ttmx {

void TraceMessage(const wchar_t* format, ...) noexcept;

// Size of the line buffer, terminator included.
inline constexpr int kTraceBufferChars = 256;

}  // namespace ttmx
