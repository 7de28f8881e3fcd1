// The hidapi functions the driver calls, on Linux straight over hidraw. The hidapi that Linux
// distributions ship (0.13) crashes the process when a device goes away at the wrong moment:
// hid_open, walking every HID device through libudev, reads a vanished one's uevent as a null
// text, and hid_open_path writes its error into the handle it has just freed when the node is
// gone between its open and its first ioctl. A sensor that comes and goes (or any HID device
// unplugged meanwhile) must not take the host down, so the few calls the driver needs are made
// here, and the sensor is found from sysfs, where a vanished device is a file that cannot be read.
#include <hidapi.h>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/hidraw_lookup.h"
#include "platform/hidraw_report_read.h"

struct hid_device_ {
    int fd = -1;
    std::wstring error = L"Success";
};

namespace {

// "what: reason" as a wide text; the reasons are English and plain ASCII whatever the locale.
std::wstring ErrorText(const char *what, int error) {
    const char *reason = strerrordesc_np(error);
    std::string text = std::string(what) + ": " + (reason != nullptr ? reason : "unknown error");
    return std::wstring(text.begin(), text.end());
}

void SetError(hid_device *device, const char *what, int error) {
    device->error = ErrorText(what, error);
}

} // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) {
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void) {
    return 0;
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open_path(const char *path) {
    int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // Only a hidraw node answers this; a node that is already gone fails it too.
    int descriptorSize = 0;
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) < 0) {
        ::close(fd);
        return nullptr;
    }
    hid_device *device = new (std::nothrow) hid_device;
    if (device == nullptr) {
        ::close(fd);
        return nullptr;
    }
    device->fd = fd;
    return device;
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t *serial_number) {
    if (serial_number != nullptr) {
        return nullptr; // the driver never asks for one
    }
    std::string node = orvane::platform::FindHidrawNode("/sys/class/hidraw", vendor_id, product_id);
    return node.empty() ? nullptr : hid_open_path(node.c_str());
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device *device, const unsigned char *data, size_t length) {
    int result = ::ioctl(device->fd, HIDIOCSFEATURE(length), data);
    if (result < 0) {
        SetError(device, "ioctl (SFEATURE)", errno);
    }
    return result;
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *device, unsigned char *data, size_t length,
                                                 int milliseconds) {
    orvane::platform::HidrawRead read = orvane::platform::ReadHidrawReport(device->fd, data, length, milliseconds);
    if (!read.failed) {
        return read.count;
    }
    if (read.call == nullptr) {
        device->error = L"device disconnected";
    } else {
        SetError(device, read.call, read.error);
    }
    return -1;
}

HID_API_EXPORT const wchar_t *HID_API_CALL hid_error(hid_device *device) {
    return device != nullptr ? device->error.c_str() : L"hid_error for global errors is not implemented";
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *device) {
    if (device != nullptr) {
        ::close(device->fd);
        delete device;
    }
}

} // extern "C"
