/*
 * Cuts the serial number out of a Windows instance id and cleans it with CleanUsbSerial, which the
 * sysfs reader uses too, so both platforms yield text of the same form.
 */
#include "platform/serial_enumeration.h"

#include <cstdio>

#include "platform/locale_free_text.h"

namespace orvane::platform {

std::optional<std::string> UsbSerialFromInstanceId(const std::string &instanceId, uint16_t vendor, uint16_t product) {
    char device[32];
    // Upper-case hex matters, since only the id's letters are raised below; 0x303A and 0x1001 give
    // a prefix of 22 characters, well inside the 32. Its closing backslash rejects ids that go on
    // with "&MI_00".
    std::snprintf(device, sizeof(device), "USB\\VID_%04X&PID_%04X\\", static_cast<unsigned>(vendor),
                  static_cast<unsigned>(product));
    const std::string prefix = device;
    if (instanceId.size() < prefix.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiUpper(instanceId[i]) != prefix[i]) {
            return std::nullopt;
        }
    }
    std::string serial = instanceId.substr(prefix.size());
    if (serial.find('\\') != std::string::npos) {
        return std::nullopt; // not an instance id of the USB device
    }
    if (serial.find('&') != std::string::npos) {
        return std::string(); // made up by Windows: the device has no serial number
    }
    return CleanUsbSerial(serial);
}

std::string CleanUsbSerial(const std::string &text) {
    constexpr size_t kMaxLength = 126;
    std::string clean;
    for (char c : text) {
        if (c == '\n' || c == '\r' || clean.size() == kMaxLength) {
            break;
        }
        clean += c >= 0x20 && c < 0x7f ? c : '?';
    }
    return clean;
}

} // namespace orvane::platform
