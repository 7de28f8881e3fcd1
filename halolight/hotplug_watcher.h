// The hot-plug watcher: a thread that waits for serial-port arrivals and, while the Halolight is
// disabled, re-runs the serial selection and starts the LED controller on the port found; while it
// is online, moves the controller to the board's new port once its own port is gone.
#pragma once

#include "halolight/halolight_state.h"

namespace orvane::halolight {

// Starts the watcher thread. When no thread can be made, that is logged and the Halolight runs
// without hot-plug: it stays as start-up left it until the next Init.
void StartHotplugWatcher(HalolightState &state);

// What the watcher does for one arrival.
void HotplugReinit(HalolightState &state);

// Cleanup's controller step. It asks the watcher to stop first and waits for a re-initialisation
// in progress to finish, under halolightLock, before taking the controller out of the state: an
// arrival so never uses the controller being destroyed, and never builds one after it is gone.
void StopLedController(HalolightState &state);

// Cleanup's watcher step: wakes the waiting thread and joins it.
void StopHotplugWatcher(HalolightState &state);

} // namespace orvane::halolight
