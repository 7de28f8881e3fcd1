// Hands the presence decision to the host, once per change.
#pragma once

namespace orvane {

class DeviceProvider;

void PublishPresence(DeviceProvider &provider, bool present);

} // namespace orvane
