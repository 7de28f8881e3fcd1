#include "halolight/halolight_link.h"

#include <mutex>
#include <string>

#include "host/log.h"

namespace orvane::halolight {

using host::LogMessage;

bool ServiceHalolightLink(HalolightState &state) {
    if (!state.awaitingLink.load(std::memory_order_relaxed)) {
        return false;
    }
    std::string target;
    bool network = false;
    {
        std::unique_lock<std::mutex> guard(state.halolightLock, std::try_to_lock);
        // A re-initialisation that is starting the controller decides by itself.
        if (!guard.owns_lock() || !state.halolightDisabled || !state.ledController || state.reinitRunning ||
            state.hotplugStop.load() || state.ledController->GetLinkStatus() != LedLinkStatus::Open) {
            return false;
        }
        state.halolightDisabled = false;
        state.disableReason.clear();
        state.awaitingLink = false;
        network = !state.serialLink;
        target = network ? state.ddpHost : state.comPort;
    }
    LogMessage("Halolight: online via %s on %s\n", network ? "DDP" : "USB", target.c_str());
    return true;
}

} // namespace orvane::halolight
