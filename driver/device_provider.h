// The one provider object the host drives: Init, RunFrame, Cleanup.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "control/control_pipe.h"
#include "host/host_context.h"
#include "halolight/halolight.h"
#include "ipd/ipd_state.h"
#include "openvr/vr_interfaces.h"
#include "proximity/proximity_state.h"

namespace orvane {

class DeviceProvider : public vr::IServerTrackedDeviceProvider {
public:
    DeviceProvider();
    ~DeviceProvider();
    DeviceProvider(const DeviceProvider &) = delete;
    DeviceProvider &operator=(const DeviceProvider &) = delete;

    vr::EVRInitError Init(vr::IVRDriverContext *pDriverContext) override;
    void Cleanup() override;
    const char *const *GetInterfaceVersions() override;
    void RunFrame() override;
    bool ShouldBlockStandbyMode() override;
    void EnterStandby() override;
    void LeaveStandby() override;

    host::HostContext host;

    // Driver core.
    uint32_t reportRateMs = 200;
    int32_t movingAvgLength = 8;
    bool verbose = false;
    bool wsaStarted = false;

    // Proximity: the sensor, presence as published, and the headset model.
    ProximityState proximity;

    // IPD management.
    ipd::IpdState ipd;

    // Halolight: the LEDs, their hot-plug watcher, the companion daemon and its pipe.
    halolight::Halolight halolight;

    // The control pipe: its handle and whether a client is connected.
    ControlPipe controlPipe;

private:
    void ReadInitialIpd();
};

} // namespace orvane
