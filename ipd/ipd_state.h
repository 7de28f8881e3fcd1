// The provider's IPD fields: the IPD in force, the lighthouse rotations and the slider state.
#pragma once

#include <string>

namespace orvane::ipd {

struct IpdState {
    float ipdMeters = 0.0f; // 0 or less: unknown
    bool lhConfigLoaded = false;
    std::string trackingSerial; // only a serial that passed IsSafeSerial
    float leftEyeRotation[9] = {};
    float rightEyeRotation[9] = {};
    float initialIpdMeters = 0.0f;
    bool ipdSliderCreated = false;
    float lastSliderIpdMm = 0.0f;
};

} // namespace orvane::ipd
