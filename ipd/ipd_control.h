// The IPD the headset uses: the slider set-up, the one operation that changes the IPD, and the
// frame loop's two inputs to it (host events and the "ipd_mm" setting).
#pragma once

#include "ipd/ipd_state.h"

namespace orvane {
namespace host {
class HostContext;
} // namespace host
class ProximitySensor;
} // namespace orvane

namespace orvane::ipd {

inline constexpr float kMinIpdMm = 48.0f;
inline constexpr float kMaxIpdMm = 75.0f;

// True for 48..75 mm, bounds included; false for a NaN.
inline bool IpdInRange(float millimetres) {
    return millimetres >= kMinIpdMm && millimetres <= kMaxIpdMm;
}

// Advertises the IPD range and slider components once the HMD exists; once per run.
void SetupIpdSlider(IpdState &state, host::HostContext &host, bool firstModel);

// True when the IPD is in force afterwards; false when out of range or no configuration could be
// loaded. sensor may be null.
bool ApplyIpd(IpdState &state, host::HostContext &host, const ProximitySensor *sensor, float millimetres);

// Empties the host's event queue, applying IPD-changed events.
void PollHostEvents(IpdState &state, host::HostContext &host, const ProximitySensor *sensor, bool firstModel);

// Follows the "ipd_mm" setting when it moved by more than 0.01 mm.
void FollowIpdSetting(IpdState &state, host::HostContext &host, const ProximitySensor *sensor, bool firstModel);

} // namespace orvane::ipd
