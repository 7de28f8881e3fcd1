// Our own declarations of the OpenVR driver-side types that this driver uses.
// Layouts and values follow the host's binary interface; only what we use is here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vr {

using PropertyContainerHandle_t = uint64_t;
using DriverHandle_t = PropertyContainerHandle_t;
using VRInputComponentHandle_t = uint64_t;
using TrackedDeviceIndex_t = uint32_t;
using PropertyTypeTag_t = uint32_t;
using DriverId_t = uint32_t;

// The headset always has index 0, so no search through the devices is needed to find it.
constexpr TrackedDeviceIndex_t k_unTrackedDeviceIndex_Hmd = 0;
// Zero marks both kinds of handle as invalid, so a zero-initialised handle reads as not yet
// obtained.
constexpr PropertyContainerHandle_t k_ulInvalidPropertyContainer = 0;
constexpr VRInputComponentHandle_t k_ulInvalidInputComponentHandle = 0;

// These numbers cross the binary interface, so each is written out; letting the compiler count on
// from Unknown would give 2 where the host uses 104.
enum EVRInitError {
    VRInitError_None = 0,
    VRInitError_Unknown = 1,
    VRInitError_Init_FactoryNotFound = 104,
    VRInitError_Init_InterfaceNotFound = 105,
};

enum ETrackedPropertyError {
    TrackedProp_Success = 0,
    TrackedProp_WrongDataType = 1,
    TrackedProp_WrongDeviceClass = 2,
    TrackedProp_BufferTooSmall = 3,
    TrackedProp_UnknownProperty = 4,
    TrackedProp_InvalidDevice = 5,
    TrackedProp_CouldNotContactServer = 6,
    TrackedProp_ValueNotProvidedByDevice = 7,
    TrackedProp_StringExceedsMaximumLength = 8,
    TrackedProp_NotYetAvailable = 9,
    TrackedProp_PermissionDenied = 10,
    TrackedProp_InvalidOperation = 11,
    TrackedProp_CannotWriteToWildcards = 12,
    TrackedProp_IPCReadFailure = 13,
    TrackedProp_OutOfMemory = 14,
    TrackedProp_InvalidContainer = 15,
};

enum ETrackedDeviceProperty {
    Prop_Invalid = 0,
    Prop_SerialNumber_String = 1002,
    Prop_ContainsProximitySensor_Bool = 1025,
    // The IPD properties are in metres, while PatchDefaultMm takes millimetres: 63.5 mm is 0.0635
    // here.
    Prop_UserIpdMeters_Float = 2003,
    Prop_IpdUIRangeMinMeters_Float = 2100,
    Prop_IpdUIRangeMaxMeters_Float = 2101,
    Prop_DriverDisplaysIPDChanges_Bool = 2108,
};

enum ETrackedDeviceClass {
    TrackedDeviceClass_Invalid = 0,
    TrackedDeviceClass_HMD = 1,
};

enum EPropertyWriteType {
    PropertyWrite_Set = 0,
    PropertyWrite_Erase = 1,
    PropertyWrite_SetError = 2,
};

enum EVRSettingsError {
    VRSettingsError_None = 0,
    VRSettingsError_IPCFailed = 1,
    VRSettingsError_WriteFailed = 2,
    VRSettingsError_ReadFailed = 3,
    VRSettingsError_JsonParseFailed = 4,
    VRSettingsError_UnsetSettingHasNoDefault = 5,
    VRSettingsError_AccessDenied = 6,
};

// The values skip 5 and 8. An enumerator added without its own number would take the one after its
// neighbour, which may not be the host's.
enum EVRInputError {
    VRInputError_None = 0,
    VRInputError_NameNotFound = 1,
    VRInputError_WrongType = 2,
    VRInputError_InvalidHandle = 3,
    VRInputError_InvalidParam = 4,
    VRInputError_MaxCapacityReached = 6,
    VRInputError_IPCError = 7,
    VRInputError_InvalidDevice = 9,
};

enum EVRScalarType {
    VRScalarType_Absolute = 0,
    VRScalarType_Relative = 1,
};

enum EVRScalarUnits {
    VRScalarUnits_NormalizedOneSided = 0,
    VRScalarUnits_NormalizedTwoSided = 1,
};

enum EVRSkeletalTrackingLevel { VRSkeletalTracking_Estimated = 0 };
enum EVRSkeletalMotionRange { VRSkeletalMotionRange_WithController = 0 };
// VREvent_t stores its type as a plain uint32_t, so values not listed here can arrive and must be
// tolerated.
enum EVREventType {
    VREvent_None = 0,
    VREvent_IpdChanged = 105,
};

// The tag tells the host how to read the bytes behind pvBuffer. It must match both the property's
// type and the buffer's size, for instance the float tag with 4 bytes.
constexpr PropertyTypeTag_t k_unInvalidPropertyTag = 0;
constexpr PropertyTypeTag_t k_unFloatPropertyTag = 1;
constexpr PropertyTypeTag_t k_unInt32PropertyTag = 2;
constexpr PropertyTypeTag_t k_unUint64PropertyTag = 3;
constexpr PropertyTypeTag_t k_unBoolPropertyTag = 4;
constexpr PropertyTypeTag_t k_unStringPropertyTag = 5;
constexpr PropertyTypeTag_t k_unErrorPropertyTag = 6;
constexpr PropertyTypeTag_t k_unDoublePropertyTag = 7;

// Three rows of four: columns 0 to 2 hold the rotation and column 3 the translation. The fixed
// last row 0 0 0 1 is left out.
struct HmdMatrix34_t {
    float m[3][4];
};

struct HmdVector2_t {
    float v[2];
};

struct HmdRect2_t {
    HmdVector2_t vTopLeft;
    HmdVector2_t vBottomRight;
};

struct HmdVector4_t {
    float v[4];
};

// w comes first, so an initialiser list in x, y, z, w order would give a wrong rotation without
// any error.
struct HmdQuaternionf_t {
    float w, x, y, z;
};

struct VRBoneTransform_t {
    HmdVector4_t position;
    HmdQuaternionf_t orientation;
};

// On a 64-bit build the three enums fill bytes 0 to 11 and four bytes of padding put the pointer
// at 16. Size and tag follow at 24 and 28, eError at 32, and tail padding brings the record to 40.
struct PropertyWrite_t {
    ETrackedDeviceProperty prop;
    EPropertyWriteType writeType;
    ETrackedPropertyError eSetError;
    void *pvBuffer;
    uint32_t unBufferSize;
    PropertyTypeTag_t unTag;
    ETrackedPropertyError eError;
};

// With no write type or set error, the pointer comes at 8, after prop and four bytes of padding.
// The four 32-bit fields from 16 to 31 fill the record to 32 with no tail padding.
struct PropertyRead_t {
    ETrackedDeviceProperty prop;
    void *pvBuffer;
    uint32_t unBufferSize;
    PropertyTypeTag_t unTag;
    // Filled in by the host, so after TrackedProp_BufferTooSmall the caller can allocate this many
    // bytes and read again.
    uint32_t unRequiredBufferSize;
    ETrackedPropertyError eError;
};

struct VREvent_Ipd_t {
    float ipdMeters;
};

// Six 8-byte fields make 48 bytes. They set the size of the union, so an IPD event takes as much
// room as the host's larger ones.
struct VREvent_Reserved_t {
    uint64_t reserved0, reserved1, reserved2, reserved3, reserved4, reserved5;
};

union VREvent_Data_t {
    VREvent_Reserved_t reserved;
    VREvent_Ipd_t ipd;
};

// The host keeps the historical 4-byte packing of the event record on Linux.
#if defined(__linux__) || defined(__APPLE__)
#pragma pack(push, 4)
#endif
// The three leading fields take 12 bytes. Under 4-byte packing data follows at 12 and the record
// ends at 60; with natural alignment the 64-bit fields push data to 16 and the end to 64.
struct VREvent_t {
    uint32_t eventType;
    TrackedDeviceIndex_t trackedDeviceIndex;
    float eventAgeSeconds;
    VREvent_Data_t data;
};
#if defined(__linux__) || defined(__APPLE__)
#pragma pack(pop)
#endif

// Opaque records of host slots this driver never calls; declared so signatures stay exact.
struct DriverPose_t;
struct TrackedDevicePose_t;
struct Compositor_FrameTiming;

// These checks assume 8-byte pointers and 4-byte enums, so a 32-bit build stops here instead of
// exchanging records of another shape with the host.
static_assert(sizeof(PropertyWrite_t) == 40, "PropertyWrite_t layout");
static_assert(offsetof(PropertyWrite_t, pvBuffer) == 16, "PropertyWrite_t layout");
static_assert(offsetof(PropertyWrite_t, eError) == 32, "PropertyWrite_t layout");
static_assert(sizeof(PropertyRead_t) == 32, "PropertyRead_t layout");
static_assert(offsetof(PropertyRead_t, pvBuffer) == 8, "PropertyRead_t layout");
static_assert(offsetof(PropertyRead_t, eError) == 28, "PropertyRead_t layout");
static_assert(sizeof(HmdMatrix34_t) == 48, "HmdMatrix34_t layout");
static_assert(sizeof(VREvent_Data_t) == 48, "VREvent_Data_t layout");
static_assert(offsetof(VREvent_Data_t, ipd) == 0, "IPD float starts the event data");
#if defined(_WIN32)
static_assert(sizeof(VREvent_t) == 64, "VREvent_t is 64 bytes on Windows");
static_assert(offsetof(VREvent_t, data) == 16, "VREvent_t data offset on Windows");
#else
static_assert(sizeof(VREvent_t) == 60, "VREvent_t is 60 bytes on Linux");
static_assert(offsetof(VREvent_t, data) == 12, "VREvent_t data offset on Linux");
#endif

} // namespace vr
