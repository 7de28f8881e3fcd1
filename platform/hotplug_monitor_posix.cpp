#include "platform/hotplug_monitor.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::platform {

const char *const HotplugMonitor::kCreateStep = "uevent socket";
const char *const HotplugMonitor::kRegisterStep = "uevent bind";

namespace {

constexpr unsigned kKernelGroup = 1;

} // namespace

bool HotplugMonitor::IsTtyAddEvent(const char *message, size_t length) {
    bool add = false;
    bool tty = false;
    for (size_t at = 0; at < length;) {
        const char *field = message + at;
        size_t fieldLength = strnlen(field, length - at);
        if (fieldLength == 10 && std::memcmp(field, "ACTION=add", 10) == 0) {
            add = true;
        } else if (fieldLength == 13 && std::memcmp(field, "SUBSYSTEM=tty", 13) == 0) {
            tty = true;
        }
        at += fieldLength + 1;
    }
    return add && tty;
}

// The wake-up exists for the monitor's whole life, so Wake never races with Open or Close.
HotplugMonitor::HotplugMonitor() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HotplugMonitor::~HotplugMonitor() {
    Close();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

HotplugMonitor::OpenResult HotplugMonitor::Open() {
    OpenResult result;
    socket_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (wakeFd_ < 0 || socket_ < 0) {
        result.createError = static_cast<uint32_t>(errno);
        Close();
        return result;
    }
    result.created = true;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup;
    if (::bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        result.registerError = static_cast<uint32_t>(errno);
        // Without the group nothing arrives: only the wake-up is left to wait for.
        ::close(socket_);
        socket_ = -1;
        return result;
    }
    result.registered = true;
    return result;
}

HotplugMonitor::Event HotplugMonitor::Wait(const std::atomic<bool> &stop) {
    // Big enough for any uevent (the kernel caps its environment at 2 KiB).
    char message[8192];
    for (;;) {
        if (stop.load()) {
            return Event::Quit;
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {socket_, POLLIN, 0}};
        int ready = ::poll(fds, socket_ >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Event::Quit;
        }
        if (fds[0].revents != 0) {
            return Event::Quit;
        }
        if (socket_ < 0 || fds[1].revents == 0) {
            continue;
        }
        sockaddr_nl sender{};
        iovec part{message, sizeof(message)};
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof(sender);
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        ssize_t length = ::recvmsg(socket_, &header, MSG_DONTWAIT);
        if (length < 0) {
            if (errno == ENOBUFS) {
                // Events were lost; one of them may have been the board.
                return Event::Arrival;
            }
            continue;
        }
        // Only the kernel speaks for devices: a message from a process (port id not 0) is ignored.
        if (sender.nl_pid != 0 || (header.msg_flags & MSG_TRUNC) != 0) {
            continue;
        }
        if (IsTtyAddEvent(message, static_cast<size_t>(length))) {
            return stop.load() ? Event::Quit : Event::Arrival;
        }
    }
}

void HotplugMonitor::Wake() {
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        ssize_t written = ::write(wakeFd_, &one, sizeof(one));
        (void)written;
    }
}

void HotplugMonitor::Close() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

} // namespace orvane::platform
