// Serial-port arrivals as the operating system announces them. Windows: a message-only window
// registered for COM-port interface arrivals. Linux: the kernel's uevent netlink socket, tty
// "add" events, with an eventfd that wakes the waiter for stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace orvane::platform {

class HotplugMonitor {
public:
    enum class Event { Arrival, Quit };

    struct OpenResult {
        bool created = false;     // the window (the socket) exists; without it there is nothing to wait on
        uint32_t createError = 0; // system error when not created
        bool registered = false;  // arrivals are announced to it
        uint32_t registerError = 0;
    };

    // Names of the two steps for the log lines.
    static const char *const kCreateStep;
    static const char *const kRegisterStep;

    HotplugMonitor();
    ~HotplugMonitor();
    HotplugMonitor(const HotplugMonitor &) = delete;
    HotplugMonitor &operator=(const HotplugMonitor &) = delete;

    // On the thread that will wait (a window belongs to the thread that creates it).
    OpenResult Open();
    // Blocks until a serial port arrives, Wake is called, or a message ends with `stop` set.
    Event Wait(const std::atomic<bool> &stop);
    // From any thread: makes Wait return Quit.
    void Wake();
    // On the waiting thread, after the last Wait.
    void Close();

#if !defined(_WIN32)
    // A kernel uevent ("ACTION@DEVPATH" and KEY=VALUE fields, each ended by a zero byte) that
    // announces a new tty.
    static bool IsTtyAddEvent(const char *message, size_t length);
#endif

private:
    std::atomic<intptr_t> window_{0};            // HWND on Windows
    [[maybe_unused]] intptr_t notification_ = 0; // HDEVNOTIFY on Windows; unused on Linux
    int socket_ = -1;                            // Linux
    int wakeFd_ = -1;                            // Linux
};

} // namespace orvane::platform
