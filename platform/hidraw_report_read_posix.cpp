#include "platform/hidraw_report_read.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::platform {

HidrawRead ReadHidrawReport(int fd, unsigned char *data, size_t length, int milliseconds) {
    HidrawRead result;
    if (milliseconds >= 0) {
        pollfd entry = {fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, milliseconds);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            return result;
        }
        if (ready < 0) {
            result.failed = true;
            result.call = "poll";
            result.error = errno;
            return result;
        }
        if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            result.failed = true;
            return result;
        }
    }
    ssize_t count = ::read(fd, data, length);
    if (count < 0) {
        if (errno != EAGAIN && errno != EINTR) {
            result.failed = true;
            result.call = "read";
            result.error = errno;
        }
        return result;
    }
    result.count = static_cast<int>(count);
    return result;
}

} // namespace orvane::platform
