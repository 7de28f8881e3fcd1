/*
 * Plays the OpenVR host for a driver library loaded into the benchmark's process, with little work
 * behind each call so that the driver's own cost stands out. LeanDriver loads the library, asks
 * its factory for the provider and gives that the context of its LeanHost. Through the context the
 * driver fetches seven small interface objects, and those that need state share the host's:
 * settings, one float property of the HMD and the log lines. Events, poses and input updates are
 * dropped or get a fixed answer. Check Loaded() before Init(), and store whatever the driver
 * should find during its start before that call.
 */
#include "tests/bench/lean_host.h"

#include <cstring>
#include <type_traits>

#include "sim/driver_harness.h"

namespace orvane::bench {

namespace {

// The one container this host accepts: handed out for the HMD's device index and compared against
// in the property and input calls.
constexpr vr::PropertyContainerHandle_t kHmdContainer = 0x100000001ull;

// Callers may pass null when they don't care about the error, so every settings call reports
// through here.
void Report(vr::EVRSettingsError *out, vr::EVRSettingsError value) {
    if (out != nullptr) {
        *out = value;
    }
}

// Turns a version string into an interface by position: entry i of kVersions names the object at
// entry i of the pointer array. Adding or moving one means changing both lists in step.
class LeanContext : public vr::IVRDriverContext {
public:
    explicit LeanContext(void *const (&interfaces)[7]) : interfaces_(interfaces) {}
    void *GetGenericInterface(const char *version, vr::EVRInitError *error) override {
        static const char *const kVersions[7] = {
            vr::IVRServerDriverHost_Version, vr::IVRSettings_Version,    vr::IVRProperties_Version,
            vr::IVRDriverLog_Version,        vr::IVRDriverInput_Version, vr::IVRDriverManager_Version,
            vr::IVRResources_Version,
        };
        for (int i = 0; i < 7; ++i) {
            // The whole version string has to match, so a driver built against another version of
            // an interface gets null and InterfaceNotFound, as does a null name.
            if (version != nullptr && std::strcmp(version, kVersions[i]) == 0) {
                if (error != nullptr) {
                    *error = vr::VRInitError_None;
                }
                return interfaces_[i];
            }
        }
        if (error != nullptr) {
            *error = vr::VRInitError_Init_InterfaceNotFound;
        }
        return nullptr;
    }
    vr::DriverHandle_t GetDriverHandle() override { return 1; }

private:
    // A reference to the array inside LeanHost::Interfaces, not a copy, so the context must not
    // outlive that object.
    void *const (&interfaces_)[7];
};

// The driver's calls into the server end here without effect. Nothing is recorded, so a benchmark
// can't look up poses or events afterwards.
class LeanServerHost : public vr::IVRServerDriverHost {
public:
    // Refuses every device, so the driver gets no activation call for one it tries to add.
    bool TrackedDeviceAdded(const char *, vr::ETrackedDeviceClass, vr::ITrackedDeviceServerDriver *) override {
        return false;
    }
    void TrackedDevicePoseUpdated(uint32_t, const vr::DriverPose_t &, uint32_t) override {}
    void VsyncEvent(double) override {}
    void VendorSpecificEvent(uint32_t, vr::EVREventType, const vr::VREvent_Data_t &, double) override {}
    bool IsExiting() override { return false; }
    // The event queue is always empty: a driver that drains events in a loop leaves it after one
    // call.
    bool PollNextEvent(vr::VREvent_t *, uint32_t) override { return false; }
    void GetRawTrackedDevicePoses(float, vr::TrackedDevicePose_t *, uint32_t) override {}
    void RequestRestart(const char *, const char *, const char *, const char *) override {}
    uint32_t GetFrameTimings(vr::Compositor_FrameTiming *, uint32_t) override { return 0; }
    void SetDisplayEyeToHead(uint32_t, const vr::HmdMatrix34_t &, const vr::HmdMatrix34_t &) override {}
    void SetDisplayProjectionRaw(uint32_t, const vr::HmdRect2_t &, const vr::HmdRect2_t &) override {}
    void SetRecommendedRenderTargetSize(uint32_t, uint32_t, uint32_t) override {}
};

// Settings backed by the host's list. Find and Store decide which section and key exist; this
// class converts types and picks the error code. The two removal calls report success and leave
// the list as it is.
class LeanSettings : public vr::IVRSettings {
public:
    explicit LeanSettings(LeanHost &host) : host_(host) {}
    const char *GetSettingsErrorNameFromEnum(vr::EVRSettingsError) override { return "error"; }
    void SetBool(const char *section, const char *key, bool value, vr::EVRSettingsError *error) override {
        Set(section, key, value, error);
    }
    void SetInt32(const char *section, const char *key, int32_t value, vr::EVRSettingsError *error) override {
        Set(section, key, value, error);
    }
    void SetFloat(const char *section, const char *key, float value, vr::EVRSettingsError *error) override {
        Set(section, key, value, error);
    }
    void SetString(const char *section, const char *key, const char *value, vr::EVRSettingsError *error) override {
        // A null string is stored as an empty one, since std::string can't be built from null.
        Set(section, key, std::string(value != nullptr ? value : ""), error);
    }
    bool GetBool(const char *section, const char *key, vr::EVRSettingsError *error) override {
        return Number<bool>(section, key, error);
    }
    int32_t GetInt32(const char *section, const char *key, vr::EVRSettingsError *error) override {
        return Number<int32_t>(section, key, error);
    }
    float GetFloat(const char *section, const char *key, vr::EVRSettingsError *error) override {
        return Number<float>(section, key, error);
    }
    void GetString(const char *section, const char *key, char *buffer, uint32_t size,
                   vr::EVRSettingsError *error) override {
        // Emptied before the lookup, so the caller holds a valid empty string even when the read
        // fails.
        if (buffer != nullptr && size > 0) {
            buffer[0] = '\0';
        }
        const LeanHost::Setting *setting = host_.Find(section, key);
        const std::string *text = setting != nullptr ? std::get_if<std::string>(&setting->value) : nullptr;
        if (text == nullptr) {
            // Tells a key that was never stored (UnsetSettingHasNoDefault) from one that holds a
            // number or bool (ReadFailed).
            Report(error,
                   setting == nullptr ? vr::VRSettingsError_UnsetSettingHasNoDefault : vr::VRSettingsError_ReadFailed);
            return;
        }
        Report(error, vr::VRSettingsError_None);
        if (buffer != nullptr && size > 0) {
            // Cuts the text to leave room for the terminator: "ttyACM0" into a buffer of 4 copies
            // n = 3 characters, "tty", and the error still reads None.
            size_t n = std::min<size_t>(text->size(), size - 1);
            std::memcpy(buffer, text->data(), n);
            buffer[n] = '\0';
        }
    }
    void RemoveSection(const char *, vr::EVRSettingsError *error) override { Report(error, vr::VRSettingsError_None); }
    void RemoveKeyInSection(const char *, const char *, vr::EVRSettingsError *error) override {
        Report(error, vr::VRSettingsError_None);
    }

private:
    // Reads a stored value as the asked type by plain conversion, so the stored type needn't
    // match: 63.5f read as int32_t gives 63, and int32_t 50 read as float gives 50.0. Strings
    // aren't parsed; they give T{} with ReadFailed.
    template <typename T> T Number(const char *section, const char *key, vr::EVRSettingsError *error) {
        const LeanHost::Setting *setting = host_.Find(section, key);
        if (setting == nullptr || std::holds_alternative<std::string>(setting->value)) {
            Report(error,
                   setting == nullptr ? vr::VRSettingsError_UnsetSettingHasNoDefault : vr::VRSettingsError_ReadFailed);
            return T{};
        }
        Report(error, vr::VRSettingsError_None);
        return std::visit(
            [](const auto &v) -> T {
                // Needed only to compile: visit instantiates the lambda for the string alternative
                // too, where the cast below would be ill-formed. A stored string has already
                // returned above.
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                    return T{};
                } else {
                    return static_cast<T>(v);
                }
            },
            setting->value);
    }
    // Replaces the value along with its type, so a key that held a number can become a string.
    // WriteFailed covers both a section other than the driver's and a full list.
    void Set(const char *section, const char *key, test::SettingValue value, vr::EVRSettingsError *error) {
        LeanHost::Setting *setting = host_.Store(section, key);
        if (setting != nullptr) {
            setting->value = std::move(value);
        }
        Report(error, setting != nullptr ? vr::VRSettingsError_None : vr::VRSettingsError_WriteFailed);
    }
    LeanHost &host_;
};

// Knows a single float property of the HMD, the one given to SetHmdFloatProperty. Writes are
// acknowledged but not kept, so a later read doesn't see them.
class LeanProperties : public vr::IVRProperties {
public:
    explicit LeanProperties(LeanHost &host) : host_(host) {}
    vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyRead_t *batch,
                                                uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) {
            vr::PropertyRead_t &entry = batch[i];
            // Tag and size are reset first, so a failed entry never carries stale values from the
            // caller's batch.
            entry.unTag = vr::k_unInvalidPropertyTag;
            entry.unRequiredBufferSize = 0;
            if (container != kHmdContainer) {
                entry.eError = vr::TrackedProp_InvalidContainer;
            } else if (entry.prop == vr::Prop_Invalid || entry.prop != host_.floatProp) {
                entry.eError = vr::TrackedProp_UnknownProperty;
            } else if (entry.pvBuffer == nullptr || entry.unBufferSize < sizeof(float)) {
                entry.eError = vr::TrackedProp_BufferTooSmall;
            } else {
                // Copied bytewise because the caller's buffer is untyped and need not be aligned
                // for a float.
                std::memcpy(entry.pvBuffer, &host_.floatValue, sizeof(float));
                entry.unTag = vr::k_unFloatPropertyTag;
                entry.unRequiredBufferSize = sizeof(float);
                entry.eError = vr::TrackedProp_Success;
            }
        }
        // The batch as a whole succeeds even if entries failed; the caller has to look at each
        // entry's eError.
        return vr::TrackedProp_Success;
    }
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyWrite_t *batch,
                                                 uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) {
            batch[i].eError = container == kHmdContainer ? vr::TrackedProp_Success : vr::TrackedProp_InvalidContainer;
        }
        return vr::TrackedProp_Success;
    }
    const char *GetPropErrorNameFromEnum(vr::ETrackedPropertyError) override { return "error"; }
    // Devices other than the HMD get 0, which the property and input calls then reject as an
    // unknown container.
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t device) override {
        return device == vr::k_unTrackedDeviceIndex_Hmd ? kHmdContainer : 0;
    }

private:
    LeanHost &host_;
};

class LeanDriverLog : public vr::IVRDriverLog {
public:
    explicit LeanDriverLog(LeanHost &host) : host_(host) {}
    void Log(const char *message) override { host_.AddLogLine(message); }

private:
    LeanHost &host_;
};

// Hands out handles for boolean and scalar components on the HMD and accepts every update without
// checking or storing it. Haptic and skeleton components are refused.
class LeanDriverInput : public vr::IVRDriverInput {
public:
    explicit LeanDriverInput(LeanHost &host) : host_(host) {}
    vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t container, const char *,
                                             vr::VRInputComponentHandle_t *handle) override {
        return Create(container, handle);
    }
    vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t, bool, double) override {
        return vr::VRInputError_None;
    }
    vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t container, const char *,
                                            vr::VRInputComponentHandle_t *handle, vr::EVRScalarType,
                                            vr::EVRScalarUnits) override {
        return Create(container, handle);
    }
    vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t, float, double) override {
        return vr::VRInputError_None;
    }
    vr::EVRInputError CreateHapticComponent(vr::PropertyContainerHandle_t, const char *,
                                            vr::VRInputComponentHandle_t *) override {
        return vr::VRInputError_InvalidParam;
    }
    vr::EVRInputError CreateSkeletonComponent(vr::PropertyContainerHandle_t, const char *, const char *, const char *,
                                              vr::EVRSkeletalTrackingLevel, const vr::VRBoneTransform_t *, uint32_t,
                                              vr::VRInputComponentHandle_t *) override {
        return vr::VRInputError_InvalidParam;
    }
    vr::EVRInputError UpdateSkeletonComponent(vr::VRInputComponentHandle_t, vr::EVRSkeletalMotionRange,
                                              const vr::VRBoneTransform_t *, uint32_t) override {
        return vr::VRInputError_InvalidParam;
    }

private:
    // Names aren't compared, so creating the same component twice yields two handles. A foreign
    // container gets handle 0 and InvalidDevice, and uses up no number.
    vr::EVRInputError Create(vr::PropertyContainerHandle_t container, vr::VRInputComponentHandle_t *handle) {
        bool valid = container == kHmdContainer;
        if (handle != nullptr) {
            *handle = valid ? host_.nextHandle++ : 0;
        }
        return valid ? vr::VRInputError_None : vr::VRInputError_InvalidDevice;
    }
    LeanHost &host_;
};

// Presents one enabled driver with handle 1, the same handle the context's GetDriverHandle gives.
class LeanDriverManager : public vr::IVRDriverManager {
public:
    uint32_t GetDriverCount() const override { return 1; }
    uint32_t GetDriverName(vr::DriverId_t, char *buffer, uint32_t size) override {
        if (buffer != nullptr && size > 0) {
            buffer[0] = '\0';
        }
        // The size of an empty name counted with its terminator.
        return 1;
    }
    vr::DriverHandle_t GetDriverHandle(const char *) override { return 1; }
    bool IsEnabled(vr::DriverId_t) const override { return true; }
};

class LeanResources : public vr::IVRResources {
public:
    uint32_t LoadSharedResource(const char *, char *, uint32_t) override { return 0; }
    uint32_t GetResourceFullPath(const char *, const char *, char *buffer, uint32_t size) override {
        if (buffer != nullptr && size > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
};

} // namespace

// Holds the interface objects and the context that leads to them in one allocation, so they live
// exactly as long as the host.
struct LeanHost::Interfaces {
    explicit Interfaces(LeanHost &host)
        : settings(host), properties(host), log(host),
          input(host), pointers{static_cast<vr::IVRServerDriverHost *>(&serverHost),
                                static_cast<vr::IVRSettings *>(&settings),
                                static_cast<vr::IVRProperties *>(&properties),
                                static_cast<vr::IVRDriverLog *>(&log),
                                static_cast<vr::IVRDriverInput *>(&input),
                                static_cast<vr::IVRDriverManager *>(&manager),
                                static_cast<vr::IVRResources *>(&resources)},
          context(pointers) {}
    LeanServerHost serverHost;
    LeanSettings settings;
    LeanProperties properties;
    LeanDriverLog log;
    LeanDriverInput input;
    LeanDriverManager manager;
    LeanResources resources;
    // Each object is cast to its interface before it becomes a void pointer, because the driver
    // casts that pointer straight back to the interface type. The order is that of kVersions in
    // LeanContext.
    void *const pointers[7];
    LeanContext context;
};

// The interfaces receive a host that is still being constructed. That works because their
// constructors only keep the reference; they must not use the host's members there.
LeanHost::LeanHost() : interfaces_(new Interfaces(*this)) {
    // Together with the limit in Store this keeps the vector from ever reallocating, so pointers
    // returned by Find and Store stay valid while more settings are added.
    settings.reserve(kMaxSeen);
}

LeanHost::~LeanHost() {
    delete interfaces_;
}

vr::IVRDriverContext *LeanHost::Context() {
    return &interfaces_->context;
}

// A new key is dropped without notice once the list holds kMaxSeen settings; existing keys can
// still be changed.
void LeanHost::SetSetting(const std::string &key, test::SettingValue value) {
    if (Setting *setting = Store(test::kDriverSection, key.c_str())) {
        setting->value = std::move(value);
    }
}

// There is one slot: a second call replaces the first property, which then reads as unknown.
void LeanHost::SetHmdFloatProperty(vr::ETrackedDeviceProperty prop, float value) {
    floatProp = prop;
    floatValue = value;
}

// The lock lets a benchmark search the lines while another thread of the driver is logging.
bool LeanHost::HasLogLine(const std::string &substring) const {
    std::lock_guard<std::mutex> guard(logLock_);
    for (const std::string &line : logLines_) {
        if (line.find(substring) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Remembers the outcome of each lookup in `seen`, so that a driver reading the same settings every
// frame skips the search. With "report_rate_ms" stored second, the first lookup scans to i = 1 and
// notes index 1; the next returns settings[1] directly.
const LeanHost::Setting *LeanHost::Find(const char *section, const char *key) {
    for (size_t i = 0; i < seenCount; ++i) {
        if (seen[i].section == section && seen[i].key == key) {
            // A miss is remembered too, as index -1, and answers null without another scan.
            return seen[i].index >= 0 ? &settings[static_cast<size_t>(seen[i].index)] : nullptr;
        }
    }
    int index = -1;
    // Only the driver's own section has settings; any other section, or a null argument, counts as
    // a miss.
    if (section != nullptr && key != nullptr && std::strcmp(section, test::kDriverSection) == 0) {
        for (size_t i = 0; i < settings.size(); ++i) {
            if (settings[i].key == key) {
                index = static_cast<int>(i);
                break;
            }
        }
    }
    // When the table is full the answer is still right, but this lookup is searched again each
    // time.
    if (seenCount < kMaxSeen) {
        seen[seenCount++] = {section, key, index};
    }
    return index >= 0 ? &settings[static_cast<size_t>(index)] : nullptr;
}

// Returns the slot for a key, adding it if needed, and leaves the value to the caller. Null means
// a foreign section, a null argument or a full list.
LeanHost::Setting *LeanHost::Store(const char *section, const char *key) {
    if (section == nullptr || key == nullptr || std::strcmp(section, test::kDriverSection) != 0) {
        return nullptr;
    }
    for (Setting &setting : settings) {
        if (setting.key == key) {
            // Remembered lookups stay as they are here: they hold positions, and an existing key
            // keeps its own.
            return &setting;
        }
    }
    // One more element would exceed the reserved capacity and move the settings that callers may
    // still point to.
    if (settings.size() == kMaxSeen) {
        return nullptr;
    }
    settings.push_back({key, {}});
    // A key looked up while unset is now set.
    seenCount = 0;
    return &settings.back();
}

// Storing a line can allocate on the calling thread, so a driver that logs during measured frames
// raises the allocation counts.
void LeanHost::AddLogLine(const char *text) {
    std::lock_guard<std::mutex> guard(logLock_);
    logLines_.emplace_back(text != nullptr ? text : "");
}

// If loading fails or the library lacks the factory symbol, the constructor ends without assigning
// a provider and throws nothing.
LeanDriver::LeanDriver(const std::string &baseName) {
    // A name with a slash is taken as a path, such as a copy in a temporary directory; a bare name
    // is looked up among the built libraries.
    bool hasDirectory = baseName.find('/') != std::string::npos;
    if (!library_.Load(hasDirectory ? baseName : test::BuiltLibraryPath(baseName))) {
        return;
    }
    auto factory = reinterpret_cast<test::HmdDriverFactoryFn>(library_.Symbol("HmdDriverFactory"));
    if (factory != nullptr) {
        int returnCode = 0;
        provider_ = static_cast<vr::IServerTrackedDeviceProvider *>(
            factory(vr::IServerTrackedDeviceProvider_Version, &returnCode));
    }
}

// Covers benchmarks that return early after a successful Init. Cleanup clears the flag, so one
// already called by hand isn't repeated here. It runs in the destructor's body, while the library
// member still exists.
LeanDriver::~LeanDriver() {
    if (initialized_) {
        Cleanup();
    }
}

// Needs a provider, as it is used without a check. After a failed Init the flag stays false and
// the destructor makes no Cleanup call.
vr::EVRInitError LeanDriver::Init() {
    vr::EVRInitError result = provider_->Init(host.Context());
    initialized_ = result == vr::VRInitError_None;
    return result;
}

void LeanDriver::RunFrames(int count) {
    for (int i = 0; i < count; ++i) {
        provider_->RunFrame();
    }
}

void LeanDriver::Cleanup() {
    provider_->Cleanup();
    initialized_ = false;
}

} // namespace orvane::bench
