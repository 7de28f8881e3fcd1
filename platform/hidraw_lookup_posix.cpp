/*
 * Finds a device's node by listing a sysfs class directory and reading the uevent text of the
 * entries that could still win. Anything that cannot be opened or read counts as no match.
 */
#include "platform/hidraw_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace orvane::platform {

namespace {

// The number of a "hidrawN" entry, or -1 for any other name.
long NodeNumber(const char *name) {
    if (std::strncmp(name, "hidraw", 6) != 0 || name[6] == '\0') {
        return -1;
    }
    long number = 0;
    for (const char *c = name + 6; *c != '\0'; ++c) {
        // Checked before each digit is added, so number cannot pass 10000009 and never overflows a
        // 32-bit long.
        if (*c < '0' || *c > '9' || number > 1000000) {
            return -1;
        }
        number = number * 10 + (*c - '0');
    }
    return number;
}

// Whether the device's uevent names these ids: a line "HID_ID=bus:vendor:product" in hex.
bool HasIds(const std::string &ueventPath, uint16_t vendorId, uint16_t productId) {
    int fd = ::open(ueventPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[4096];
    // One byte stays free for the terminator written below.
    ssize_t length = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (length <= 0) {
        return false;
    }
    text[length] = '\0';
    for (char *line = text; line != nullptr && *line != '\0';) {
        char *end = std::strchr(line, '\n');
        if (end != nullptr) {
            *end = '\0';
        }
        unsigned bus = 0, vendor = 0, product = 0;
        char rest = 0;
        // HID_ID=0003:00001234:0000ABCD gives vendor 0x1234 and product 0xABCD. The final %c must
        // match nothing: text after the product makes the result 4, not 3.
        if (std::sscanf(line, "HID_ID=%x:%x:%x%c", &bus, &vendor, &product, &rest) == 3) {
            return vendor == vendorId && product == productId;
        }
        line = end != nullptr ? end + 1 : nullptr;
    }
    return false;
}

} // namespace

std::string FindHidrawNode(const std::string &classDir, uint16_t vendorId, uint16_t productId) {
    DIR *dir = ::opendir(classDir.c_str());
    if (dir == nullptr) {
        return {};
    }
    long best = -1;
    while (const dirent *entry = ::readdir(dir)) {
        long number = NodeNumber(entry->d_name);
        // readdir promises no order, so the lowest match is tracked: after hidraw10 matched,
        // hidraw2 is still checked, but hidraw11 is skipped unread.
        if (number < 0 || (best >= 0 && number >= best)) {
            continue;
        }
        if (HasIds(classDir + "/" + entry->d_name + "/device/uevent", vendorId, productId)) {
            best = number;
        }
    }
    ::closedir(dir);
    return best < 0 ? std::string() : "/dev/hidraw" + std::to_string(best);
}

} // namespace orvane::platform
