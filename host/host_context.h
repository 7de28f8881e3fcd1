// The host's services, fetched from the driver context by version name and kept for the run.
#pragma once

#include "openvr/vr_interfaces.h"

namespace orvane::host {

class HostContext {
public:
    // Fetches the six interfaces Init requires; 105 when one of them is missing.
    vr::EVRInitError Setup(vr::IVRDriverContext *context);
    void Clear();

    vr::IVRServerDriverHost *ServerHost() const { return serverHost_; }
    vr::IVRSettings *Settings() const { return settings_; }
    vr::IVRProperties *Properties() const { return properties_; }
    vr::IVRDriverLog *DriverLog() const { return driverLog_; }
    // Fetched on first use, as the host may bring it up after Init.
    vr::IVRDriverInput *Input();

    // Property access on the HMD (device 0). A value counts only with error 0 and the expected
    // type tag; a wrong tag reads as TrackedProp_WrongDataType.
    vr::PropertyContainerHandle_t HmdContainer() const;
    vr::ETrackedPropertyError ReadHmdProperty(vr::ETrackedDeviceProperty prop, void *buffer, uint32_t size,
                                              vr::PropertyTypeTag_t expectedTag) const;
    vr::ETrackedPropertyError WriteHmdProperty(vr::ETrackedDeviceProperty prop, const void *buffer, uint32_t size,
                                               vr::PropertyTypeTag_t tag) const;

private:
    void *Fetch(const char *version);

    vr::IVRDriverContext *context_ = nullptr;
    vr::IVRServerDriverHost *serverHost_ = nullptr;
    vr::IVRSettings *settings_ = nullptr;
    vr::IVRProperties *properties_ = nullptr;
    vr::IVRDriverLog *driverLog_ = nullptr;
    vr::IVRDriverManager *driverManager_ = nullptr;
    vr::IVRResources *resources_ = nullptr;
    vr::IVRDriverInput *input_ = nullptr;
};

} // namespace orvane::host
