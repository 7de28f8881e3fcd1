// Linux only: one timed read of an input report from a hidraw descriptor, the decision behind
// hid_read_timeout kept apart from the device so that it can be tried on any descriptor.
#pragma once

#include <cstddef>

namespace orvane::platform {

struct HidrawRead {
    // Bytes read; 0 when nothing came within the wait or a signal cut the wait short.
    int count = 0;
    // The device is gone (poll saw it hang up) or a call failed.
    bool failed = false;
    // The call that failed ("poll", "read") with its errno; null for a device that went away.
    const char *call = nullptr;
    int error = 0;
};

// Waits up to `milliseconds` (negative: until something comes) for a report on `fd` and reads
// it into `data`. A signal during the wait or the read is never a disconnect.
HidrawRead ReadHidrawReport(int fd, unsigned char *data, size_t length, int milliseconds);

} // namespace orvane::platform
