// The one-line report of the driver's state answered to "status".
#pragma once

#include <cstddef>

namespace orvane {

class DeviceProvider;

// Formats the line into `reply` (cut to size - 1 characters, always terminated).
void FormatStatusLine(DeviceProvider &provider, char *reply, size_t size);

} // namespace orvane
