// The serial ports of present USB devices with a given vendor and product ID, unsorted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::platform {

// Windows: SetupAPI's COM-port interfaces whose hardware ID holds "VID_xxxx&PID_xxxx".
// Linux: the ttys under `sysfsRoot`/class/tty whose USB device (the tty's device or one of its
// two parents) has that idVendor and idProduct; `sysfsRoot` empty means "/sys". Ignored on Windows.
std::vector<std::string> ListUsbSerialPorts(uint16_t vendor, uint16_t product, const std::string &sysfsRoot);

} // namespace orvane::platform
