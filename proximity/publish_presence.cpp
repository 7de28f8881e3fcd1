#include "proximity/publish_presence.h"

#include "driver/device_provider.h"
#include "host/log.h"

namespace orvane {

using host::LogMessage;

void PublishPresence(DeviceProvider &provider, bool present) {
    if (present == provider.publishedPresence) {
        return;
    }
    // Recorded before the send: a failed send is not repeated.
    provider.publishedPresence = present;
    const char *text = present ? "true" : "false";
    if (provider.proximityComponent != 0) {
        vr::IVRDriverInput *input = provider.host.Input();
        int error = input != nullptr
                        ? static_cast<int>(input->UpdateBooleanComponent(provider.proximityComponent, present, 0.0))
                        : static_cast<int>(vr::VRInputError_InvalidHandle);
        LogMessage("Proximity: UpdateBooleanComponent(%s) = %d\n", text, error);
        return;
    }
    const bool value = present;
    provider.host.WriteHmdProperty(vr::Prop_ContainsProximitySensor_Bool, &value, sizeof(value),
                                   vr::k_unBoolPropertyTag);
    LogMessage("Proximity: SetBoolProperty fallback (%s)\n", text);
}

} // namespace orvane
