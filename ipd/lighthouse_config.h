// Finding the headset's lighthouse config.json, reading its eye rotations, and the eye-to-head
// transforms built from them.
#pragma once

#include <string>

#include "ipd/ipd_state.h"
#include "openvr/vr_types.h"

namespace orvane {
namespace host {
class HostContext;
} // namespace host
class ProximitySensor;
} // namespace orvane

namespace orvane::ipd {

// Tracking serial (runtime property, else the sensor's flash), then the path registry, then
// LoadLighthouseConfig on <config>/lighthouse/<serial>/config.json. sensor may be null.
bool EnsureLighthouseConfig(IpdState &state, host::HostContext &host, const ProximitySensor *sensor);

// Reads and caches both eye rotations; a failure leaves the earlier ones in use.
bool LoadLighthouseConfig(IpdState &state, const std::string &path);

void ComposeEyeToHead(const IpdState &state, float ipdMeters, vr::HmdMatrix34_t &left, vr::HmdMatrix34_t &right);

} // namespace orvane::ipd
