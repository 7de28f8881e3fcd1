// Linux: a process that does not go when it is killed, for the paths that must not wait for one
// for ever. A helper process traces the caller and holds it at its exit, SIGKILL included, the
// way a debugger or a device stuck in the kernel can, until a file appears.
#pragma once

#include <string>

namespace orvane::sim {

// Holds this process at its exit until `releaseFile` exists (two minutes at most). False when
// the system does not allow the tracing here.
bool HoldExitUntil(const std::string &releaseFile);

} // namespace orvane::sim
