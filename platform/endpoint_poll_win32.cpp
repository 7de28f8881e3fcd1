/*
 * Does nothing on Windows and leaves the readiness of both endpoints unchanged.
 */
#include "platform/endpoint_poll.h"

namespace orvane::platform {

void PollEndpoints(ControlEndpoint &, DaemonEndpoint &) {}

} // namespace orvane::platform
