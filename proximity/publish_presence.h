// Hands the presence decision to the host, once per change.
#pragma once

namespace orvane {

namespace host {
class HostContext;
} // namespace host
struct ProximityState;

void PublishPresence(ProximityState &state, host::HostContext &host, bool present);

} // namespace orvane
