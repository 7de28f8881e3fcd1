/*
 * Sends a changed presence decision to the host, through the input component when there is one and
 * otherwise as a headset property.
 */
#include "proximity/publish_presence.h"

#include "host/host_context.h"
#include "host/log.h"
#include "proximity/proximity_state.h"

namespace orvane {

using host::LogMessage;

void PublishPresence(ProximityState &state, host::HostContext &host, bool present) {
    // Callers may pass the decision as often as they like. The published value starts as false, so
    // a first false sends nothing.
    if (present == state.publishedPresence) {
        return;
    }
    // Recorded before the send: a failed send is not repeated.
    state.publishedPresence = present;
    const char *text = present ? "true" : "false";
    if (state.proximityComponent != 0) {
        vr::IVRDriverInput *input = host.Input();
        // Without an input interface the invalid-handle code is logged in place of a result.
        int error = input != nullptr
                        ? static_cast<int>(input->UpdateBooleanComponent(state.proximityComponent, present, 0.0))
                        : static_cast<int>(vr::VRInputError_InvalidHandle);
        LogMessage("Proximity: UpdateBooleanComponent(%s) = %d\n", text, error);
        return;
    }
    const bool value = present;
    host.WriteHmdProperty(vr::Prop_ContainsProximitySensor_Bool, &value, sizeof(value), vr::k_unBoolPropertyTag);
    LogMessage("Proximity: SetBoolProperty fallback (%s)\n", text);
}

} // namespace orvane
