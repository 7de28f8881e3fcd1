// Opens the sensor with the hidapi calls the shipped driver is linked with, over and over, for a
// while: run beside a sensor that comes and goes, it must neither crash nor leak a descriptor.
// Prints "opened N, absent N, descriptors A->B" at the end.
// Usage: orvane-vm-hid-open-race SECONDS
#include <hidapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>

#include "proximity/sensor_usb_ids.h"

namespace {

int OpenDescriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SECONDS\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    if (hid_init() != 0) {
        std::fprintf(stderr, "hid_init failed\n");
        return 1;
    }
    const int before = OpenDescriptors();
    long opened = 0, absent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        hid_device *device = hid_open(orvane::kSensorVendorId, orvane::kSensorProductId, nullptr);
        if (device != nullptr) {
            ++opened;
            hid_close(device);
        } else {
            ++absent;
        }
    }
    const int after = OpenDescriptors();
    hid_exit();
    std::printf("opened %ld, absent %ld, descriptors %d->%d\n", opened, absent, before, after);
    return after == before ? 0 : 1;
}
