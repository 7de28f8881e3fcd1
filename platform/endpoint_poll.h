// One readiness check for both local endpoints the frame loop services, instead of one each: on
// an idle frame the system calls cost more than all the rest of the frame.
#pragma once

#include "platform/control_endpoint.h"
#include "platform/daemon_endpoint.h"

namespace orvane::platform {

// Linux: one poll over both endpoints' sockets. Windows: nothing (a named pipe has no such check;
// each step asks for itself).
void PollEndpoints(ControlEndpoint &control, DaemonEndpoint &daemon);

} // namespace orvane::platform
