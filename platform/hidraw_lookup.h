// Linux only: the hidraw node of a HID device, found from sysfs.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::platform {

// "/dev/hidrawN" of the lowest-numbered node under classDir (normally /sys/class/hidraw) whose
// device has these USB ids; empty when there is none. An entry that vanishes while it is read
// is simply not a match.
std::string FindHidrawNode(const std::string &classDir, uint16_t vendorId, uint16_t productId);

} // namespace orvane::platform
