// The provider's per-frame work. Every step is a one-shot retried until done or a cheap
// non-blocking check: nothing here may wait on I/O.
#include <cstring>

#include "driver/command_dispatcher.h"
#include "driver/device_provider.h"
#include "host/log.h"
#include "ipd/ipd_control.h"
#include "platform/endpoint_poll.h"
#include "proximity/publish_presence.h"

namespace orvane {

using host::LogMessage;

namespace {

// Presence component: attached once, as soon as the HMD's container exists.
void AttachPresenceComponent(ProximityState &state, host::HostContext &host) {
    if (state.hmdSeen) {
        return;
    }
    vr::PropertyContainerHandle_t container = host.HmdContainer();
    if (container == vr::k_ulInvalidPropertyContainer) {
        return;
    }
    vr::IVRDriverInput *input = host.Input();
    if (input == nullptr) {
        // The host has not brought its input interface up yet: try again next frame.
        return;
    }
    state.hmdSeen = true;
    vr::EVRInputError result = input->CreateBooleanComponent(container, "/proximity", &state.proximityComponent);
    if (result == vr::VRInputError_None) {
        LogMessage("Proximity: Created /proximity component on HMD (handle=%llu)\n",
                   static_cast<unsigned long long>(state.proximityComponent));
    } else {
        LogMessage("Proximity: CreateBooleanComponent failed (err=%d), using property fallback\n",
                   static_cast<int>(result));
        state.proximityComponent = 0;
    }
}

// Headset model: decided once, from the headset serial in the sensor's flash.
void LearnHeadsetModel(ProximityState &state) {
    if (state.modelKnown || !state.sensor || !state.sensor->HasHmdSerial()) {
        return;
    }
    SensorCalibration calibration = state.sensor->GetCalibration();
    if (calibration.hmd_serial[0] == '\0') {
        return;
    }
    state.modelKnown = true;
    state.firstModel = std::strncmp(calibration.hmd_serial, "OV1", 3) == 0;
    LogMessage("HMD Serial: %s -> %s\n", calibration.hmd_serial,
               state.firstModel ? "Orvane 1 (IPD disabled)" : "Orvane 2 (IPD enabled)");
}

// Presence from the detector, unless forced through the control pipe.
void PublishDetectedPresence(DeviceProvider &provider) {
    ProximityState &proximity = provider.proximity;
    if (!proximity.sensor || proximity.manualOverride) {
        return;
    }
    PublishPresence(proximity, provider.host, proximity.sensor->IsPersonDetected());
    if (provider.verbose) {
        ProximityStatus status = proximity.sensor->GetStatus();
        LogMessage("Prox: avg=%u thresh=%u detected=%s samples=%u\n", static_cast<unsigned>(status.averaged_prox),
                   static_cast<unsigned>(status.eff_thresh), status.detected ? "true" : "false",
                   static_cast<unsigned>(status.samples));
    }
}

} // namespace

void DeviceProvider::RunFrame() {
    AttachPresenceComponent(proximity, host);
    LearnHeadsetModel(proximity);
    ipd::SetupIpdSlider(ipd, host, proximity.firstModel);
    // Before the commands: a link that opened since the last frame serves them already.
    halolight.ServiceFrame();
    // One system call tells both pipes whether anything waits; each then skips its own.
    platform::PollEndpoints(controlPipe.Endpoint(), halolight.DaemonEndpoint());
    ServiceControlPipe(*this);
    halolight.ServiceDaemonPipe();
    ipd::PollHostEvents(ipd, host, proximity.sensor.get(), proximity.firstModel);
    ipd::FollowIpdSetting(ipd, host, proximity.sensor.get(), proximity.firstModel);
    PublishDetectedPresence(*this);
}

} // namespace orvane
