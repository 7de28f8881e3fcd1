// Our own declarations of the host interfaces, in the host's vtable slot order.
// Slots this driver never calls are still declared so that each used one sits at its index.
#pragma once

#include "openvr/vr_types.h"

namespace vr {

// Each string names one exact vtable layout. A version number and the class declared for it must
// change together: asking for another version while keeping the old slot order would make calls
// land on the wrong functions.
inline constexpr const char *IServerTrackedDeviceProvider_Version = "IServerTrackedDeviceProvider_004";
inline constexpr const char *IVRServerDriverHost_Version = "IVRServerDriverHost_006";
inline constexpr const char *IVRSettings_Version = "IVRSettings_003";
inline constexpr const char *IVRProperties_Version = "IVRProperties_001";
inline constexpr const char *IVRDriverLog_Version = "IVRDriverLog_001";
inline constexpr const char *IVRDriverManager_Version = "IVRDriverManager_001";
inline constexpr const char *IVRResources_Version = "IVRResources_001";
inline constexpr const char *IVRDriverInput_Version = "IVRDriverInput_003";

// An incomplete type is enough here, since TrackedDeviceAdded only passes a pointer to it.
class ITrackedDeviceServerDriver;

// None of the classes here has a virtual destructor. Declaring one would take up vtable slots and
// move the functions after it, and the host's objects are not ours to delete through these
// pointers.
class IVRDriverContext {
public:
    // The result carries no type, so the caller must cast it to the class that belongs to the
    // version string it asked for. The compiler cannot notice a mismatch.
    virtual void *GetGenericInterface(const char *pchInterfaceVersion, EVRInitError *peError) = 0;
    virtual DriverHandle_t GetDriverHandle() = 0;
};

// This interface runs the other way from the rest: the driver implements it and the host calls it,
// so an override must keep these exact signatures.
class IServerTrackedDeviceProvider {
public:
    virtual EVRInitError Init(IVRDriverContext *pDriverContext) = 0;
    virtual void Cleanup() = 0;
    // The host walks the returned array until it meets a null pointer, so the list must end with
    // one and stay valid after the call returns.
    virtual const char *const *GetInterfaceVersions() = 0;
    // Called from the server's main loop; work that blocks here holds up the server and the other
    // drivers.
    virtual void RunFrame() = 0;
    virtual bool ShouldBlockStandbyMode() = 0;
    virtual void EnterStandby() = 0;
    virtual void LeaveStandby() = 0;
};

// Slots count from 0 in declaration order, which puts PollNextEvent at 5, SetDisplayEyeToHead at 9
// and SetDisplayProjectionRaw at 10. Removing an unused function above them would shift all three.
class IVRServerDriverHost {
public:
    virtual bool TrackedDeviceAdded(const char *pchDeviceSerialNumber, ETrackedDeviceClass eDeviceClass,
                                    ITrackedDeviceServerDriver *pDriver) = 0;
    // DriverPose_t is incomplete in these headers, so sizeof cannot supply unPoseStructSize until
    // a full definition exists.
    virtual void TrackedDevicePoseUpdated(uint32_t unWhichDevice, const DriverPose_t &newPose,
                                          uint32_t unPoseStructSize) = 0;
    virtual void VsyncEvent(double vsyncTimeOffsetSeconds) = 0;
    // eventData is the whole 48-byte union, whichever member was filled in.
    virtual void VendorSpecificEvent(uint32_t unWhichDevice, EVREventType eventType, const VREvent_Data_t &eventData,
                                     double eventTimeOffset) = 0;
    virtual bool IsExiting() = 0;
    // uncbVREvent is the size of the caller's record, sizeof(VREvent_t): 64 on Windows and 60
    // elsewhere. Each call takes one event, so a caller loops until it returns false to empty the
    // queue.
    virtual bool PollNextEvent(VREvent_t *pEvent, uint32_t uncbVREvent) = 0;
    virtual void GetRawTrackedDevicePoses(float fPredictedSecondsFromNow, TrackedDevicePose_t *pTrackedDevicePoseArray,
                                          uint32_t unTrackedDevicePoseArrayCount) = 0;
    virtual void RequestRestart(const char *pchLocalizedReason, const char *pchExecutableToStart,
                                const char *pchArguments, const char *pchWorkingDirectory) = 0;
    virtual uint32_t GetFrameTimings(Compositor_FrameTiming *pTiming, uint32_t nFrames) = 0;
    // Both eyes go in one call, so a change to one of them still needs the current matrix of the
    // other.
    virtual void SetDisplayEyeToHead(uint32_t unWhichDevice, const HmdMatrix34_t &eyeToHeadLeft,
                                     const HmdMatrix34_t &eyeToHeadRight) = 0;
    virtual void SetDisplayProjectionRaw(uint32_t unWhichDevice, const HmdRect2_t &eyeLeft,
                                         const HmdRect2_t &eyeRight) = 0;
    virtual void SetRecommendedRenderTargetSize(uint32_t unWhichDevice, uint32_t nWidth, uint32_t nHeight) = 0;
};

// Failures are reported through peError and not through the return value: a getter's false or 0
// may be a real setting, and only the error code tells the difference.
class IVRSettings {
public:
    virtual const char *GetSettingsErrorNameFromEnum(EVRSettingsError eError) = 0;
    virtual void SetBool(const char *pchSection, const char *pchSettingsKey, bool bValue,
                         EVRSettingsError *peError) = 0;
    virtual void SetInt32(const char *pchSection, const char *pchSettingsKey, int32_t nValue,
                          EVRSettingsError *peError) = 0;
    virtual void SetFloat(const char *pchSection, const char *pchSettingsKey, float flValue,
                          EVRSettingsError *peError) = 0;
    virtual void SetString(const char *pchSection, const char *pchSettingsKey, const char *pchValue,
                           EVRSettingsError *peError) = 0;
    virtual bool GetBool(const char *pchSection, const char *pchSettingsKey, EVRSettingsError *peError) = 0;
    virtual int32_t GetInt32(const char *pchSection, const char *pchSettingsKey, EVRSettingsError *peError) = 0;
    virtual float GetFloat(const char *pchSection, const char *pchSettingsKey, EVRSettingsError *peError) = 0;
    // The caller owns pchValue, and unValueLen is its capacity in bytes.
    virtual void GetString(const char *pchSection, const char *pchSettingsKey, char *pchValue, uint32_t unValueLen,
                           EVRSettingsError *peError) = 0;
    virtual void RemoveSection(const char *pchSection, EVRSettingsError *peError) = 0;
    virtual void RemoveKeyInSection(const char *pchSection, const char *pchSettingsKey, EVRSettingsError *peError) = 0;
};

// Properties are addressed by container handle, not by device index, so
// TrackedDeviceToPropertyContainer comes before a batch call for a device.
class IVRProperties {
public:
    // unBatchEntryCount counts entries, not bytes. The host steps through pBatch by the size of
    // PropertyRead_t, so with 32-byte records the third entry starts at byte 64. Each entry also
    // carries its own eError, to be checked besides the returned value.
    virtual ETrackedPropertyError ReadPropertyBatch(PropertyContainerHandle_t ulContainerHandle, PropertyRead_t *pBatch,
                                                    uint32_t unBatchEntryCount) = 0;
    virtual ETrackedPropertyError WritePropertyBatch(PropertyContainerHandle_t ulContainerHandle,
                                                     PropertyWrite_t *pBatch, uint32_t unBatchEntryCount) = 0;
    virtual const char *GetPropErrorNameFromEnum(ETrackedPropertyError error) = 0;
    virtual PropertyContainerHandle_t TrackedDeviceToPropertyContainer(TrackedDeviceIndex_t nDevice) = 0;
};

class IVRDriverLog {
public:
    // There are no variable arguments, so a message must be fully formatted before the call.
    virtual void Log(const char *pchLogMessage) = 0;
};

// A Create call fills *pHandle, and the Update calls take that handle. Container and component
// handles are both plain uint64_t, so swapping them still compiles.
class IVRDriverInput {
public:
    virtual EVRInputError CreateBooleanComponent(PropertyContainerHandle_t ulContainer, const char *pchName,
                                                 VRInputComponentHandle_t *pHandle) = 0;
    virtual EVRInputError UpdateBooleanComponent(VRInputComponentHandle_t ulComponent, bool bNewValue,
                                                 double fTimeOffset) = 0;
    virtual EVRInputError CreateScalarComponent(PropertyContainerHandle_t ulContainer, const char *pchName,
                                                VRInputComponentHandle_t *pHandle, EVRScalarType eType,
                                                EVRScalarUnits eUnits) = 0;
    virtual EVRInputError UpdateScalarComponent(VRInputComponentHandle_t ulComponent, float fNewValue,
                                                double fTimeOffset) = 0;
    virtual EVRInputError CreateHapticComponent(PropertyContainerHandle_t ulContainer, const char *pchName,
                                                VRInputComponentHandle_t *pHandle) = 0;
    // pGripLimitTransforms and unGripLimitTransformCount describe one array and must agree; the
    // count is in bones, not bytes.
    virtual EVRInputError CreateSkeletonComponent(PropertyContainerHandle_t ulContainer, const char *pchName,
                                                  const char *pchSkeletonPath, const char *pchBasePosePath,
                                                  EVRSkeletalTrackingLevel eSkeletalTrackingLevel,
                                                  const VRBoneTransform_t *pGripLimitTransforms,
                                                  uint32_t unGripLimitTransformCount,
                                                  VRInputComponentHandle_t *pHandle) = 0;
    virtual EVRInputError UpdateSkeletonComponent(VRInputComponentHandle_t ulComponent,
                                                  EVRSkeletalMotionRange eMotionRange,
                                                  const VRBoneTransform_t *pTransforms, uint32_t unTransformCount) = 0;
};

// Driver ids run from 0 to GetDriverCount() - 1, which is how a caller lists the drivers by name.
class IVRDriverManager {
public:
    virtual uint32_t GetDriverCount() const = 0;
    virtual uint32_t GetDriverName(DriverId_t nDriver, char *pchValue, uint32_t unBufferSize) = 0;
    // DriverHandle_t is the same type as a property container handle, so the result can be given
    // to IVRProperties to reach that driver's properties.
    virtual DriverHandle_t GetDriverHandle(const char *pchDriverName) = 0;
    virtual bool IsEnabled(DriverId_t nDriver) const = 0;
};

class IVRResources {
public:
    // The return value is the size the resource needs, so a result above unBufferLen means that
    // the buffer was too small.
    virtual uint32_t LoadSharedResource(const char *pchResourceName, char *pchBuffer, uint32_t unBufferLen) = 0;
    virtual uint32_t GetResourceFullPath(const char *pchResourceName, const char *pchResourceTypeDirectory,
                                         char *pchPathBuffer, uint32_t unBufferLen) = 0;
};

} // namespace vr
