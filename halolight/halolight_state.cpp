#include "halolight/halolight_state.h"

#include "halolight/hotplug_watcher.h"
#include "platform/hotplug_monitor.h"

namespace orvane::halolight {

HalolightState::HalolightState() = default;

// Normally Cleanup has joined the watcher already; an unload without Cleanup still must not leave
// it running. The controller's own destructor joins its worker.
HalolightState::~HalolightState() {
    StopHotplugWatcher(*this);
}

} // namespace orvane::halolight
