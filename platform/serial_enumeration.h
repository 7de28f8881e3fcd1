// The serial ports of present USB devices with a given vendor and product ID, unsorted, each with
// its device's USB serial number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

struct UsbSerialPort {
    std::string port;      // "COM5", "ttyACM0"
    std::string usbSerial; // the USB device's serial number; empty when it reports none
};

// Windows: SetupAPI's COM-port interfaces whose hardware ID holds "VID_xxxx&PID_xxxx"; the serial
// number from the instance id of the USB device above the port. Linux: the ttys under
// `sysfsRoot`/class/tty whose USB device (the tty's device or one of its two parents) has that
// idVendor and idProduct; the serial number from that device's "serial" attribute. `sysfsRoot`
// empty means "/sys". Ignored on Windows.
std::vector<UsbSerialPort> ListUsbSerialPorts(uint16_t vendor, uint16_t product, const std::string &sysfsRoot);

// A Windows device instance id as "USB\VID_303A&PID_1001\<serial>". Nothing when it is not the
// USB device with these IDs (another device, or one function of a composite device,
// "USB\VID_303A&PID_1001&MI_00\..."); otherwise its serial number, empty when Windows made the
// instance part up because the device reports none (such a part holds '&', a serial number never
// does). Letters are compared without regard to case.
std::optional<std::string> UsbSerialFromInstanceId(const std::string &instanceId, uint16_t vendor, uint16_t product);

// A serial number as it may be logged and compared: its first line, printable ASCII only (anything
// else becomes '?'), at most 126 characters as a USB string descriptor holds.
std::string CleanUsbSerial(const std::string &text);

} // namespace orvane::platform
