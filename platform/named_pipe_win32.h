// Windows only: the no-wait server-side steps shared by the control and the daemon pipes.
#pragma once

#include <windows.h>

#include <cstddef>

#include "platform/control_endpoint.h"

namespace orvane::platform {

// True when a client is connected (also when it has already closed its end again).
bool PipeCheckConnect(HANDLE pipe);
// Reads one message of at most `capacity` bytes without waiting.
EndpointRead PipeRead(HANDLE pipe, char *buffer, size_t capacity, size_t &length);

} // namespace orvane::platform
