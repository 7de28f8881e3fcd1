#include "platform/serial_enumeration.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits.h>

#include "platform/serial_port.h"

namespace orvane::platform {

namespace {

// A sysfs attribute holding a four-digit hexadecimal ID, as "303a\n".
bool ReadHexId(const std::string &path, unsigned &value) {
    std::ifstream file(path);
    std::string text;
    if (!(file >> text) || text.empty() || text.size() > 4) {
        return false;
    }
    char *end = nullptr;
    unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0') {
        return false;
    }
    value = static_cast<unsigned>(parsed);
    return true;
}

std::string Parent(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The USB device's serial number; a device without one has no such attribute.
std::string ReadSerial(const std::string &path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return CleanUsbSerial(line);
}

// ttyACM: the tty's device is the USB interface, one level below the USB device; ttyUSB: the
// device is the serial converter's port, two levels below. The serial number sits beside the IDs.
bool DeviceMatches(const std::string &ttyDirectory, uint16_t vendor, uint16_t product, std::string &serial) {
    char resolved[PATH_MAX];
    if (realpath((ttyDirectory + "/device").c_str(), resolved) == nullptr) {
        return false;
    }
    std::string level = resolved;
    for (int up = 0; up < 3 && !level.empty(); ++up, level = Parent(level)) {
        unsigned foundVendor = 0;
        unsigned foundProduct = 0;
        if (ReadHexId(level + "/idVendor", foundVendor) && ReadHexId(level + "/idProduct", foundProduct)) {
            if (foundVendor != vendor || foundProduct != product) {
                return false;
            }
            serial = ReadSerial(level + "/serial");
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<UsbSerialPort> ListUsbSerialPorts(uint16_t vendor, uint16_t product, const std::string &sysfsRoot) {
    std::vector<UsbSerialPort> ports;
    std::string classDirectory = (sysfsRoot.empty() ? std::string("/sys") : sysfsRoot) + "/class/tty";
    DIR *directory = opendir(classDirectory.c_str());
    if (directory == nullptr) {
        return ports;
    }
    while (dirent *entry = readdir(directory)) {
        // Only names the serial transport would open; nothing else can be a port of ours.
        if (!SerialPortNameValid(entry->d_name)) {
            continue;
        }
        std::string serial;
        if (DeviceMatches(classDirectory + "/" + entry->d_name, vendor, product, serial)) {
            ports.push_back({entry->d_name, serial});
        }
    }
    closedir(directory);
    return ports;
}

} // namespace orvane::platform
