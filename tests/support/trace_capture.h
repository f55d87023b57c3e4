// For tests: captures the lines that the process writes to the debug-output channel, exactly as
// written: on Windows by a vectored exception handler that sees every debug-print exception,
// elsewhere by turning standard error into a datagram socket for the capture's lifetime, so every
// write stays one unit. At most one capture is active at a time. Set TTMX_TRACE_ECHO=1 to also see
// the lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ttmx::test {

class TraceCapture {
  public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Every output call seen so far, one element per call, in the order they arrived.
    std::vector<std::wstring> Lines();
    // Forgets the lines seen so far.
    void Clear();
    // Whether some captured line equals `line` exactly.
    bool Contains(const std::wstring& line);

    class Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace ttmx::test
