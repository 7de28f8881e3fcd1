/*
 * Changes the headset's IPD and keeps the host, the stored setting and IpdState in step. Host
 * events and the polled setting both end in ApplyIpd, which checks the range, loads the eye
 * rotations when they are still missing, sends the new transforms and only then records the value.
 * With firstModel set, no slider is created and neither input changes the IPD.
 */
#include "ipd/ipd_control.h"

#include <cmath>

#include "host/log.h"
#include "host/settings.h"
#include "host/host_context.h"
#include "ipd/lighthouse_config.h"

namespace orvane::ipd {

using host::LogMessage;

namespace {

// In metres, so 0.1 mm: with 63.00 mm in force, a request for 63.05 mm counts as unchanged.
constexpr float kUnchangedToleranceMeters = 0.0001f;
// Finer than the tolerance above: a setting moved by 0.05 mm is noticed by FollowIpdSetting, but
// ApplyIpd may still find it too small to send.
constexpr float kSettingToleranceMm = 0.01f;

// A null input is logged as an IPC error with handle 0. The handle is only logged, not kept, so
// nothing here can update the component later.
void CreateSliderComponent(vr::IVRDriverInput *input, vr::PropertyContainerHandle_t container, const char *path,
                           const char *format) {
    vr::VRInputComponentHandle_t handle = 0;
    vr::EVRInputError result = input != nullptr
                                   ? input->CreateScalarComponent(container, path, &handle, vr::VRScalarType_Absolute,
                                                                  vr::VRScalarUnits_NormalizedOneSided)
                                   : vr::VRInputError_IPCError;
    LogMessage(format, static_cast<int>(result), static_cast<unsigned long long>(handle));
}

} // namespace

void SetupIpdSlider(IpdState &state, host::HostContext &host, bool firstModel) {
    if (state.ipdSliderCreated || firstModel) {
        return;
    }
    vr::PropertyContainerHandle_t container = host.HmdContainer();
    // Returns before the flag is set, so a later call tries again once the HMD has a container.
    if (container == vr::k_ulInvalidPropertyContainer) {
        return;
    }
    // Set before the writes: their errors are logged, but the set-up is not repeated because of
    // them.
    state.ipdSliderCreated = true;
    // The same bounds as kMinIpdMm and kMaxIpdMm, in metres. The log texts below spell the numbers
    // out too, so all of them have to change together.
    const float rangeMin = 0.048f;
    const float rangeMax = 0.075f;
    const bool displaysChanges = false;
    int error = host.WriteHmdProperty(vr::Prop_IpdUIRangeMinMeters_Float, &rangeMin, sizeof(rangeMin),
                                      vr::k_unFloatPropertyTag);
    LogMessage("IPD Slider: SetFloatProperty(IpdUIRangeMin=0.048) err=%d\n", error);
    error = host.WriteHmdProperty(vr::Prop_IpdUIRangeMaxMeters_Float, &rangeMax, sizeof(rangeMax),
                                  vr::k_unFloatPropertyTag);
    LogMessage("IPD Slider: SetFloatProperty(IpdUIRangeMax=0.075) err=%d\n", error);
    error = host.WriteHmdProperty(vr::Prop_DriverDisplaysIPDChanges_Bool, &displaysChanges, sizeof(displaysChanges),
                                  vr::k_unBoolPropertyTag);
    LogMessage("IPD Slider: SetBoolProperty(DriverDisplaysIPDChanges=false) err=%d\n", error);

    vr::IVRDriverInput *input = host.Input();
    CreateSliderComponent(input, container, "/input/ipd/value",
                          "IPD Slider: CreateScalarComponent(/input/ipd/value) err=%d handle=%llu\n");
    CreateSliderComponent(input, container, "/input/ipd_adjust/value",
                          "IPD Slider: CreateScalarComponent(/input/ipd_adjust/value) err=%d handle=%llu\n");
    CreateSliderComponent(input, container, "/input/eye_distance/value",
                          "IPD Slider: CreateScalarComponent(/input/eye_distance/value) err=%d handle=%llu\n");
}

bool ApplyIpd(IpdState &state, host::HostContext &host, const ProximitySensor *sensor, float millimetres) {
    if (!IpdInRange(millimetres)) {
        return false;
    }
    const float meters = millimetres / 1000.0f;
    // Unknown (0) is at least 0.048 m from an accepted value, so the first valid IPD gets past
    // this test. An unchanged value returns before any configuration file is read.
    if (std::fabs(meters - state.ipdMeters) < kUnchangedToleranceMeters) {
        return true;
    }
    // A failed load leaves lhConfigLoaded false, so the next changed IPD goes through the whole
    // lookup again.
    if (!state.lhConfigLoaded && !EnsureLighthouseConfig(state, host, sensor)) {
        return false;
    }
    // Tested before anything is sent or recorded, so ipdMeters keeps the old IPD when an interface
    // is missing.
    if (host.ServerHost() == nullptr || host.Settings() == nullptr) {
        return false;
    }
    vr::HmdMatrix34_t left{};
    vr::HmdMatrix34_t right{};
    ComposeEyeToHead(state, meters, left, right);
    host.ServerHost()->SetDisplayEyeToHead(vr::k_unTrackedDeviceIndex_Hmd, left, right);
    host.WriteHmdProperty(vr::Prop_UserIpdMeters_Float, &meters, sizeof(meters), vr::k_unFloatPropertyTag);
    state.ipdMeters = meters;
    // The first IPD applied becomes the baseline that PersistIpd compares with at the end; later
    // changes leave it alone.
    if (state.initialIpdMeters <= 0.0f) {
        state.initialIpdMeters = meters;
    }
    host.Settings()->SetFloat(host::kSettingsSection, host::kKeyIpdMm, millimetres, nullptr);
    // The frame loop must not take the driver's own write for a change by the user.
    state.lastSliderIpdMm = millimetres;
    return true;
}

void PollHostEvents(IpdState &state, host::HostContext &host, const ProximitySensor *sensor, bool firstModel) {
    vr::IVRServerDriverHost *serverHost = host.ServerHost();
    if (serverHost == nullptr) {
        return;
    }
    vr::VREvent_t event{};
    // The queue is emptied even when firstModel is set. Events of other types are taken off it and
    // dropped, so a second reader of the same queue would miss them.
    while (serverHost->PollNextEvent(&event, sizeof(event))) {
        if (event.eventType != vr::VREvent_IpdChanged) {
            continue;
        }
        const float meters = event.data.ipd.ipdMeters;
        const float millimetres = meters * 1000.0f;
        LogMessage("IPD Event: VREvent_IpdChanged ipd=%.4fm (%.1fmm)\n", static_cast<double>(meters),
                   static_cast<double>(millimetres));
        if (!firstModel && IpdInRange(millimetres)) {
            ApplyIpd(state, host, sensor, millimetres);
        }
    }
}

void FollowIpdSetting(IpdState &state, host::HostContext &host, const ProximitySensor *sensor, bool firstModel) {
    if (firstModel || host.Settings() == nullptr) {
        return;
    }
    vr::EVRSettingsError error = vr::VRSettingsError_None;
    const float value = host.Settings()->GetFloat(host::kSettingsSection, host::kKeyIpdMm, &error);
    // lastSliderIpdMm starts at 0, so the first valid reading counts as a change: 63 differs from
    // 0 by more than 0.01. A NaN already fails IpdInRange.
    if (error != vr::VRSettingsError_None || !IpdInRange(value) ||
        !(std::fabs(value - state.lastSliderIpdMm) > kSettingToleranceMm)) {
        return;
    }
    // Recorded before ApplyIpd and whatever it returns, so one move of the slider gives one log
    // line and one attempt instead of one per frame.
    state.lastSliderIpdMm = value;
    LogMessage("IPD: Settings slider changed to %.1fmm\n", static_cast<double>(value));
    ApplyIpd(state, host, sensor, value);
}

} // namespace orvane::ipd
