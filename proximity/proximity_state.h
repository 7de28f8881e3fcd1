// The provider's proximity fields: the sensor, what was last published and how, and the headset
// model learnt from the sensor's flash.
#pragma once

#include <memory>

#include "openvr/vr_types.h"
#include "proximity/proximity_sensor.h"

namespace orvane {

struct ProximityState {
    std::unique_ptr<ProximitySensor> sensor; // null without hidapi, and after Cleanup
    bool publishedPresence = false;
    bool manualOverride = false;                         // forced through the control pipe
    vr::VRInputComponentHandle_t proximityComponent = 0; // 0: the property fallback is used
    bool hmdSeen = false;
    bool firstModel = false; // the model without adjustable IPD
    bool modelKnown = false;
};

} // namespace orvane
