// Where the system's diagnostic trace goes in the host. On Linux the platform layer already writes
// every line to standard error. On Windows the lines go to the debug-output channel, which a
// console program does not show; ForwardDebugOutputToStderr() copies every line written there to
// standard error as well, so both builds show the trace beside the scenario.
#pragma once

namespace ttmx::host {

// Installs the forwarding (Windows) for the rest of the process; nothing to do elsewhere.
void ForwardDebugOutputToStderr();

}  // namespace ttmx::host
