/*
 * Fetches the host's interfaces from one driver context and wraps property access on the HMD.
 * Setup has to come first, because it stores the context that Fetch, and through it the later
 * Input, depends on; Clear returns every pointer to null. The property helpers check properties_
 * themselves and report an error value when that interface is absent.
 */
#include "host/host_context.h"

namespace orvane::host {

void *HostContext::Fetch(const char *version) {
    if (context_ == nullptr) {
        return nullptr;
    }
    // The call needs somewhere to put its error, but callers judge by the pointer alone, so the
    // code is dropped.
    vr::EVRInitError error = vr::VRInitError_None;
    return context_->GetGenericInterface(version, &error);
}

vr::EVRInitError HostContext::Setup(vr::IVRDriverContext *context) {
    // Drops what an earlier context supplied, above all input_, which Setup does not fetch and
    // Input would otherwise go on returning.
    Clear();
    context_ = context;
    serverHost_ = static_cast<vr::IVRServerDriverHost *>(Fetch(vr::IVRServerDriverHost_Version));
    settings_ = static_cast<vr::IVRSettings *>(Fetch(vr::IVRSettings_Version));
    properties_ = static_cast<vr::IVRProperties *>(Fetch(vr::IVRProperties_Version));
    driverLog_ = static_cast<vr::IVRDriverLog *>(Fetch(vr::IVRDriverLog_Version));
    driverManager_ = static_cast<vr::IVRDriverManager *>(Fetch(vr::IVRDriverManager_Version));
    resources_ = static_cast<vr::IVRResources *>(Fetch(vr::IVRResources_Version));
    // A host without the properties interface still runs the driver: every property use goes
    // through the helpers below, which treat it as "no HMD".
    if (serverHost_ == nullptr || settings_ == nullptr || driverLog_ == nullptr || driverManager_ == nullptr ||
        resources_ == nullptr) {
        // Interfaces that were found stay set after this failure, until Clear or another Setup.
        return vr::VRInitError_Init_InterfaceNotFound;
    }
    return vr::VRInitError_None;
}

void HostContext::Clear() {
    context_ = nullptr;
    serverHost_ = nullptr;
    settings_ = nullptr;
    properties_ = nullptr;
    driverLog_ = nullptr;
    driverManager_ = nullptr;
    resources_ = nullptr;
    input_ = nullptr;
}

vr::IVRDriverInput *HostContext::Input() {
    // A null result is not final: each call asks again until the host supplies the interface.
    if (input_ == nullptr) {
        input_ = static_cast<vr::IVRDriverInput *>(Fetch(vr::IVRDriverInput_Version));
    }
    return input_;
}

vr::PropertyContainerHandle_t HostContext::HmdContainer() const {
    if (properties_ == nullptr) {
        return vr::k_ulInvalidPropertyContainer;
    }
    return properties_->TrackedDeviceToPropertyContainer(vr::k_unTrackedDeviceIndex_Hmd);
}

vr::ETrackedPropertyError HostContext::ReadHmdProperty(vr::ETrackedDeviceProperty prop, void *buffer, uint32_t size,
                                                       vr::PropertyTypeTag_t expectedTag) const {
    if (properties_ == nullptr) {
        return vr::TrackedProp_CouldNotContactServer;
    }
    vr::PropertyRead_t entry{};
    entry.prop = prop;
    entry.pvBuffer = buffer;
    entry.unBufferSize = size;
    properties_->ReadPropertyBatch(HmdContainer(), &entry, 1);
    // The tag is compared only after a successful read, so the host's own error is never replaced
    // by WrongDataType. After a mismatch the buffer must not be used as the expected type.
    if (entry.eError == vr::TrackedProp_Success && entry.unTag != expectedTag) {
        return vr::TrackedProp_WrongDataType;
    }
    return entry.eError;
}

vr::ETrackedPropertyError HostContext::WriteHmdProperty(vr::ETrackedDeviceProperty prop, const void *buffer,
                                                        uint32_t size, vr::PropertyTypeTag_t tag) const {
    if (properties_ == nullptr) {
        return vr::TrackedProp_CouldNotContactServer;
    }
    vr::PropertyWrite_t entry{};
    entry.prop = prop;
    entry.writeType = vr::PropertyWrite_Set;
    // PropertyWrite_t holds a non-const pointer, hence the cast.
    entry.pvBuffer = const_cast<void *>(buffer);
    entry.unBufferSize = size;
    entry.unTag = tag;
    properties_->WritePropertyBatch(HmdContainer(), &entry, 1);
    return entry.eError;
}

} // namespace orvane::host
