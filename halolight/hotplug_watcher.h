// The hot-plug watcher: a thread that waits for serial-port arrivals and, while the Halolight is
// disabled, re-runs the serial selection and starts the LED controller on the port found; while it
// is online, moves the controller to the chosen board's new port (halolight/board_locator.h): the
// one with its USB serial number, or one that appeared after the loss, never another board's.
#pragma once

#include <memory>
#include <thread>

#include "halolight/daemon_state.h"
#include "halolight/halolight_state.h"

namespace orvane::platform {
class HotplugMonitor;
}

namespace orvane::halolight {

// The thread and the platform monitor it waits on (the message-only window on Windows, the
// kernel uevent socket on Linux). A board that an arrival brings online gets the companion daemon.
class HotplugWatcher {
public:
    HotplugWatcher();
    // Joins the thread when Cleanup never ran.
    ~HotplugWatcher();
    HotplugWatcher(const HotplugWatcher &) = delete;
    HotplugWatcher &operator=(const HotplugWatcher &) = delete;

    // Starts the thread (a running one is stopped first). When no thread can be made, that is
    // logged and the Halolight runs without hot-plug: it stays as start-up left it until the next
    // Init.
    void Start(HalolightState &state, DaemonState &daemon);
    // Cleanup's watcher step: wakes the waiting thread and joins it.
    void Stop();
    bool Running() const { return thread_.joinable(); }

private:
    void Run();

    HalolightState *state_ = nullptr;
    DaemonState *daemon_ = nullptr;
    std::unique_ptr<platform::HotplugMonitor> monitor_;
    std::thread thread_;
};

// What the watcher does for one arrival. True when it brought the disabled Halolight online (the
// caller then starts the companion daemon).
bool HotplugReinit(HalolightState &state);

// Cleanup's controller step. It asks the watcher to stop first and waits for a re-initialisation
// in progress to finish, under halolightLock, before taking the controller out of the state: an
// arrival so never uses the controller being destroyed, and never builds one after it is gone.
void StopLedController(HalolightState &state);

} // namespace orvane::halolight
