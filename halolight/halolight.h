// The Halolight as the composer sees it: one owner of the LED state, the companion daemon's state
// and pipe, the hot-plug watcher and the LED controller. Init starts it, each frame services it,
// the LED commands go through it, and Cleanup stops it, its own steps in their order.
#pragma once

#include <cstddef>

#include "halolight/daemon_pipe.h"
#include "halolight/daemon_state.h"
#include "halolight/halolight_command.h"
#include "halolight/halolight_state.h"
#include "halolight/hotplug_watcher.h"

namespace vr {
class IVRSettings;
}

namespace orvane::halolight {

class Halolight {
public:
    Halolight();
    // An unload without Cleanup: the watcher, which may start the daemon, is joined first; the
    // controller's worker and the daemon are then stopped as their states go.
    ~Halolight();
    Halolight(const Halolight &) = delete;
    Halolight &operator=(const Halolight &) = delete;

    // Init's Halolight step: the settings, the transport selection, the LED controller, the
    // hot-plug watcher, and the companion daemon when the LEDs came online. True when they did.
    bool Start(vr::IVRSettings *settings);
    // Init's step after the control pipe: the daemon pipe, its outcome logged.
    void OpenDaemonPipe(const char *name = kDaemonPipeName);

    // The frame's step before the commands, so that a link that opened since the last frame
    // serves them already: the Halolight comes online, its daemon started. Never waits.
    void ServiceFrame();
    // For the frame's one readiness check over both pipes.
    platform::DaemonEndpoint &DaemonEndpoint() { return daemonPipe_.Endpoint(); }
    // The frame's step after that check: up to 32 daemon-pipe messages, each run as the daemon's
    // LED command (the user's word outranks it); the replies are dropped.
    void ServiceDaemonPipe();

    // One LED command: the text after "halolight ", answered into `reply` (cut to size - 1,
    // always terminated).
    void Command(const char *arguments, char *reply, size_t size, CommandSource source);

    // Cleanup's Halolight steps, in their order: the companion daemon, the daemon pipe, the LED
    // controller, the hot-plug watcher.
    void Stop();

    // For tests and benchmarks: the LED state with its hardware seam, and the daemon's state with
    // its seams (the program to start, the supervisor's clock).
    HalolightState &State() { return state_; }
    DaemonState &Daemon() { return daemon_; }

private:
    DaemonState daemon_;
    HalolightState state_;
    DaemonPipe daemonPipe_;
    HotplugWatcher watcher_;
};

} // namespace orvane::halolight
