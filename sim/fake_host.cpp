/*
 * Plays the host's side of the OpenVR driver interface inside the test process. The driver asks
 * the context for interfaces by version string, and GetInterface answers with the fakes held in
 * Interfaces. Each stateful fake refers back to one FakeHost: it answers from what the test
 * scripted there and records the driver's calls for the test to look at. BeginFrame moves the
 * frame counter that decides when the headset appears. The log has a mutex and can be used from
 * several threads, while the other state is accessed here without a lock.
 */
#include "sim/fake_host.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace orvane::test {

// Reads the first four bytes of the recorded value, whatever its tag says. A shorter record gives
// 0, so a test that expects 0 should check the size of bytes as well.
float PropertyWriteRecord::FloatValue() const {
    float value = 0.0f;
    if (bytes.size() >= sizeof(value)) {
        std::memcpy(&value, bytes.data(), sizeof(value));
    }
    return value;
}

namespace {
// Joins the two names as "section/key", with null taken as empty. SetSetting and FindSetting build
// the same form by themselves, so a change to the separator has to be made in all of them.
std::string SettingKey(const char *section, const char *key) {
    return std::string(section != nullptr ? section : "") + "/" + (key != nullptr ? key : "");
}
} // namespace

class FakeContext : public vr::IVRDriverContext {
public:
    explicit FakeContext(FakeHost &host) : host_(host) {}
    void *GetGenericInterface(const char *version, vr::EVRInitError *error) override {
        return host_.GetInterface(version, error);
    }
    vr::DriverHandle_t GetDriverHandle() override { return 1; }

private:
    FakeHost &host_;
};

// Serves the queued events and records the eye-to-head transforms. The other calls do nothing or
// return a fixed answer, and TrackedDeviceAdded refuses every device.
class FakeServerHost : public vr::IVRServerDriverHost {
public:
    explicit FakeServerHost(FakeHost &host) : host_(host) {}
    bool TrackedDeviceAdded(const char *, vr::ETrackedDeviceClass, vr::ITrackedDeviceServerDriver *) override {
        return false;
    }
    void TrackedDevicePoseUpdated(uint32_t, const vr::DriverPose_t &, uint32_t) override {}
    void VsyncEvent(double) override {}
    void VendorSpecificEvent(uint32_t, vr::EVREventType, const vr::VREvent_Data_t &, double) override {}
    bool IsExiting() override { return false; }
    bool PollNextEvent(vr::VREvent_t *event, uint32_t size) override {
        // Polls that find the queue empty count too, so a test can tell that the driver polled at
        // all.
        ++host_.pollCount;
        if (host_.events_.empty() || event == nullptr) {
            return false;
        }
        // The copy is bounded by both sizes: a caller with a smaller event structure gets the
        // leading part, and one with a larger structure keeps its own bytes past the end.
        std::memcpy(event, &host_.events_.front(), std::min<size_t>(size, sizeof(vr::VREvent_t)));
        host_.events_.pop_front();
        return true;
    }
    void GetRawTrackedDevicePoses(float, vr::TrackedDevicePose_t *, uint32_t) override {}
    void RequestRestart(const char *, const char *, const char *, const char *) override {}
    uint32_t GetFrameTimings(vr::Compositor_FrameTiming *, uint32_t) override { return 0; }
    void SetDisplayEyeToHead(uint32_t device, const vr::HmdMatrix34_t &left, const vr::HmdMatrix34_t &right) override {
        // The record is stored before the sink runs, so a sink that looks at eyeToHead finds the
        // current call as the last entry.
        host_.eyeToHead.push_back({device, left, right});
        if (host_.eyeToHeadSink_) {
            host_.eyeToHeadSink_(host_.eyeToHead.back());
        }
    }
    void SetDisplayProjectionRaw(uint32_t, const vr::HmdRect2_t &, const vr::HmdRect2_t &) override {}
    void SetRecommendedRenderTargetSize(uint32_t, uint32_t, uint32_t) override {}

private:
    FakeHost &host_;
};

// Stores each setting with the type it was written with and converts on reading. Numbers and
// booleans convert into one another, GetString turns any of them into text, and a string read
// through a numeric or boolean getter fails.
class FakeSettings : public vr::IVRSettings {
public:
    explicit FakeSettings(FakeHost &host) : host_(host) {}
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
        Set(section, key, std::string(value != nullptr ? value : ""), error);
    }
    bool GetBool(const char *section, const char *key, vr::EVRSettingsError *error) override {
        const FakeHost::Setting *setting = Lookup(section, key, error);
        if (setting == nullptr) {
            return false;
        }
        return std::visit(
            [&](const auto &v) -> bool {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    // Lookup has already reported success for the key, so this overwrites that
                    // result with the type mismatch.
                    Report(error, vr::VRSettingsError_ReadFailed);
                    return false;
                } else {
                    // Any nonzero number counts as true, so a float of 0.5 gives true although
                    // GetInt32 would return 0 for it.
                    return v != T{};
                }
            },
            setting->value);
    }
    int32_t GetInt32(const char *section, const char *key, vr::EVRSettingsError *error) override {
        const FakeHost::Setting *setting = Lookup(section, key, error);
        if (setting == nullptr) {
            return 0;
        }
        return std::visit(
            [&](const auto &v) -> int32_t {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    Report(error, vr::VRSettingsError_ReadFailed);
                    return 0;
                } else {
                    // A float loses its fraction toward zero: 2.9 gives 2 and -2.9 gives -2. A
                    // boolean gives 0 or 1.
                    return static_cast<int32_t>(v);
                }
            },
            setting->value);
    }
    float GetFloat(const char *section, const char *key, vr::EVRSettingsError *error) override {
        const FakeHost::Setting *setting = Lookup(section, key, error);
        if (setting == nullptr) {
            return 0.0f;
        }
        return std::visit(
            [&](const auto &v) -> float {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    Report(error, vr::VRSettingsError_ReadFailed);
                    return 0.0f;
                } else {
                    // Whole numbers beyond 16777216 may be rounded, since a float cannot hold each
                    // of them: 16777217 becomes 16777216.
                    return static_cast<float>(v);
                }
            },
            setting->value);
    }
    void GetString(const char *section, const char *key, char *buffer, uint32_t size,
                   vr::EVRSettingsError *error) override {
        // Emptied before the lookup, so that a failed read leaves a terminated string and not the
        // caller's old contents.
        if (buffer != nullptr && size > 0) {
            buffer[0] = '\0';
        }
        const FakeHost::Setting *setting = Lookup(section, key, error);
        if (setting == nullptr || buffer == nullptr || size == 0) {
            return;
        }
        std::string text;
        if (const auto *s = std::get_if<std::string>(&setting->value)) {
            text = *s;
        } else if (const auto *i = std::get_if<int32_t>(&setting->value)) {
            text = std::to_string(*i);
        } else if (const auto *f = std::get_if<float>(&setting->value)) {
            // This form has six decimals, so 0.5 is returned as "0.500000".
            text = std::to_string(*f);
        } else {
            text = std::get<bool>(setting->value) ? "true" : "false";
        }
        // A zero size has returned above, so the subtraction cannot wrap. Longer text is cut
        // without an error: "hello" in a buffer of 4 gives "hel" and the terminator.
        size_t n = std::min<size_t>(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    void RemoveSection(const char *, vr::EVRSettingsError *error) override { Report(error, vr::VRSettingsError_None); }
    void RemoveKeyInSection(const char *section, const char *key, vr::EVRSettingsError *error) override {
        // Erasing a key that is not there does nothing and still reports success.
        host_.settings_.erase(SettingKey(section, key));
        Report(error, vr::VRSettingsError_None);
    }

private:
    static void Report(vr::EVRSettingsError *out, vr::EVRSettingsError value) {
        if (out != nullptr) {
            *out = value;
        }
    }
    // The common path of all getters. It returns null and reports the reason when the key is unset
    // or has a scripted error; otherwise it reports success, which the getter may still replace.
    const FakeHost::Setting *Lookup(const char *section, const char *key, vr::EVRSettingsError *error) {
        // Noted before the search, so reads of unset keys are listed as well. The list is optional
        // because building it allocates on every read.
        if (host_.recordSettingReads) {
            host_.settingReads.push_back(SettingKey(section, key));
        }
        const FakeHost::Setting *setting = host_.FindSetting(section, key);
        if (setting == nullptr) {
            Report(error, vr::VRSettingsError_UnsetSettingHasNoDefault);
            return nullptr;
        }
        if (setting->error != vr::VRSettingsError_None) {
            Report(error, setting->error);
            return nullptr;
        }
        Report(error, vr::VRSettingsError_None);
        return setting;
    }
    // The path of the driver's own writes: each is logged in settingWrites and then takes effect
    // for later reads. It also replaces an error scripted for that key.
    void Set(const char *section, const char *key, SettingValue value, vr::EVRSettingsError *error) {
        host_.settingWrites.push_back({section != nullptr ? section : "", key != nullptr ? key : "", value});
        host_.settings_[SettingKey(section, key)] = {value, vr::VRSettingsError_None};
        Report(error, vr::VRSettingsError_None);
    }
    FakeHost &host_;
};

// Answers property batches entry by entry. The batch call itself returns success, so the outcome
// of an entry is found in its eError.
class FakeProperties : public vr::IVRProperties {
public:
    explicit FakeProperties(FakeHost &host) : host_(host) {}
    vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyRead_t *batch,
                                                uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) {
            vr::PropertyRead_t &entry = batch[i];
            host_.propertyReads.push_back(entry.prop);
            // Cleared before any check, so an entry that fails early does not keep the tag or size
            // the caller left in it.
            entry.unTag = vr::k_unInvalidPropertyTag;
            entry.unRequiredBufferSize = 0;
            // Zero is refused separately because the comparison alone would accept it whenever the
            // host's own handle is 0, as it is while the headset is absent.
            if (container == 0 || container != host_.HmdContainerHandle()) {
                entry.eError = vr::TrackedProp_InvalidContainer;
                continue;
            }
            auto it = host_.hmdProperties_.find(entry.prop);
            if (it == host_.hmdProperties_.end()) {
                entry.eError = vr::TrackedProp_UnknownProperty;
                continue;
            }
            const FakeHost::Property &property = it->second;
            if (property.error != vr::TrackedProp_Success) {
                entry.eError = property.error;
                continue;
            }
            entry.unTag = property.tag;
            // Filled in before the buffer is checked, so a caller told that its buffer is too
            // small learns the size to retry with.
            entry.unRequiredBufferSize = static_cast<uint32_t>(property.bytes.size());
            if (entry.pvBuffer == nullptr || entry.unBufferSize < property.bytes.size()) {
                entry.eError = vr::TrackedProp_BufferTooSmall;
                continue;
            }
            std::memcpy(entry.pvBuffer, property.bytes.data(), property.bytes.size());
            entry.eError = vr::TrackedProp_Success;
        }
        return vr::TrackedProp_Success;
    }
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyWrite_t *batch,
                                                 uint32_t count) override {
        // Writes are recorded, including refused ones, but not stored in hmdProperties_: reading
        // the property afterwards still gives what the test scripted. Any nonzero container is
        // accepted here, unlike in ReadPropertyBatch.
        for (uint32_t i = 0; i < count; ++i) {
            vr::PropertyWrite_t &entry = batch[i];
            PropertyWriteRecord record{container, entry.prop, entry.writeType, entry.unTag, {}};
            if (entry.pvBuffer != nullptr && entry.unBufferSize > 0) {
                const uint8_t *bytes = static_cast<const uint8_t *>(entry.pvBuffer);
                record.bytes.assign(bytes, bytes + entry.unBufferSize);
            }
            host_.propertyWrites.push_back(record);
            entry.eError = (container == 0) ? vr::TrackedProp_InvalidContainer : vr::TrackedProp_Success;
        }
        return vr::TrackedProp_Success;
    }
    const char *GetPropErrorNameFromEnum(vr::ETrackedPropertyError) override { return "error"; }
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t device) override {
        // Only the headset has a container; other devices get 0, which the property and input
        // fakes refuse.
        if (device != vr::k_unTrackedDeviceIndex_Hmd) {
            return 0;
        }
        return host_.HmdContainerHandle();
    }

private:
    FakeHost &host_;
};

class FakeDriverLog : public vr::IVRDriverLog {
public:
    explicit FakeDriverLog(FakeHost &host) : host_(host) {}
    void Log(const char *message) override { host_.AddLogLine(message); }

private:
    FakeHost &host_;
};

// Creates boolean and scalar components and records their updates. Haptic and skeleton calls are
// refused as invalid parameters.
class FakeDriverInput : public vr::IVRDriverInput {
public:
    explicit FakeDriverInput(FakeHost &host) : host_(host) {}
    vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t container, const char *name,
                                             vr::VRInputComponentHandle_t *handle) override {
        return Create(container, name, handle, false, vr::VRScalarType_Absolute, vr::VRScalarUnits_NormalizedOneSided);
    }
    vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t component, bool value,
                                             double timeOffset) override {
        // Recorded whatever the scripted result is, so a test can see attempts that the driver was
        // told had failed. The handle is not compared with the created components.
        host_.booleanUpdates.push_back({component, value, timeOffset});
        return host_.updateBooleanResult_;
    }
    vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t container, const char *name,
                                            vr::VRInputComponentHandle_t *handle, vr::EVRScalarType type,
                                            vr::EVRScalarUnits units) override {
        return Create(container, name, handle, true, type, units);
    }
    vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t component, float value,
                                            double timeOffset) override {
        host_.scalarUpdates.push_back({component, value, timeOffset});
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
    // Shared by both kinds of component. A result scripted for the path takes precedence over the
    // container check, so a scripted success works even before the headset exists.
    vr::EVRInputError Create(vr::PropertyContainerHandle_t container, const char *name,
                             vr::VRInputComponentHandle_t *handle, bool scalar, vr::EVRScalarType type,
                             vr::EVRScalarUnits units) {
        std::string path = name != nullptr ? name : "";
        vr::EVRInputError result = vr::VRInputError_None;
        auto scripted = host_.createResults_.find(path);
        if (scripted != host_.createResults_.end()) {
            result = scripted->second;
        } else if (container == 0 || container != host_.HmdContainerHandle()) {
            result = vr::VRInputError_InvalidDevice;
        }
        // A handle is used up only on success; a failure hands out 0.
        vr::VRInputComponentHandle_t created = result == vr::VRInputError_None ? host_.nextHandle_++ : 0;
        if (handle != nullptr) {
            *handle = created;
        }
        // Failed attempts are recorded as well, with handle 0 and their error, so retries can be
        // counted.
        host_.components.push_back({container, path, created, scalar, type, units, result});
        return result;
    }
    FakeHost &host_;
};

class FakeDriverManager : public vr::IVRDriverManager {
public:
    uint32_t GetDriverCount() const override { return 1; }
    uint32_t GetDriverName(vr::DriverId_t, char *buffer, uint32_t size) override {
        const char name[] = "OrvaneProximity";
        // A buffer that is too small is left untouched, yet the full size is returned: 16, being
        // 15 letters and the terminator.
        if (buffer != nullptr && size >= sizeof(name)) {
            std::memcpy(buffer, name, sizeof(name));
        }
        return sizeof(name);
    }
    vr::DriverHandle_t GetDriverHandle(const char *) override { return 1; }
    bool IsEnabled(vr::DriverId_t) const override { return true; }
};

// Behaves as if no resource could be found: the path comes back empty and the length is 0.
class FakeResources : public vr::IVRResources {
public:
    uint32_t LoadSharedResource(const char *, char *, uint32_t) override { return 0; }
    uint32_t GetResourceFullPath(const char *, const char *, char *buffer, uint32_t size) override {
        if (buffer != nullptr && size > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
};

// Keeps one instance of each fake for the life of the host. Their constructors only store the
// reference, which is why FakeHost can pass itself while it is still being built. Pointers handed
// to the driver become invalid when the host is destroyed.
struct FakeHost::Interfaces {
    explicit Interfaces(FakeHost &host)
        : context(host), serverHost(host), settings(host), properties(host), log(host), input(host) {}
    FakeContext context;
    FakeServerHost serverHost;
    FakeSettings settings;
    FakeProperties properties;
    FakeDriverLog log;
    FakeDriverInput input;
    FakeDriverManager manager;
    FakeResources resources;
};

FakeHost::FakeHost() : interfaces_(new Interfaces(*this)) {}

FakeHost::~FakeHost() {
    delete interfaces_;
}

vr::IVRDriverContext *FakeHost::Context() {
    return &interfaces_->context;
}

void *FakeHost::GetInterface(const char *version, vr::EVRInitError *error) {
    std::string name = version != nullptr ? version : "";
    // Requests are noted before they are answered, so those for removed or unknown interfaces show
    // up too.
    requestedInterfaces.push_back(name);
    void *result = nullptr;
    if (removedInterfaces_.count(name) == 0) {
        if (name == vr::IVRServerDriverHost_Version) {
            // The cast to the interface type matters because the caller turns the void pointer
            // back into that type, not into the fake's class.
            result = static_cast<vr::IVRServerDriverHost *>(&interfaces_->serverHost);
        } else if (name == vr::IVRSettings_Version) {
            result = static_cast<vr::IVRSettings *>(&interfaces_->settings);
        } else if (name == vr::IVRProperties_Version) {
            result = static_cast<vr::IVRProperties *>(&interfaces_->properties);
        } else if (name == vr::IVRDriverLog_Version) {
            result = static_cast<vr::IVRDriverLog *>(&interfaces_->log);
        } else if (name == vr::IVRDriverInput_Version) {
            result = static_cast<vr::IVRDriverInput *>(&interfaces_->input);
        } else if (name == vr::IVRDriverManager_Version) {
            result = static_cast<vr::IVRDriverManager *>(&interfaces_->manager);
        } else if (name == vr::IVRResources_Version) {
            result = static_cast<vr::IVRResources *>(&interfaces_->resources);
        }
    }
    if (error != nullptr) {
        *error = result != nullptr ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
    }
    return result;
}

// Affects later requests only; a pointer the driver already holds keeps working.
void FakeHost::RemoveInterface(const std::string &version) {
    removedInterfaces_.insert(version);
}

void FakeHost::RestoreInterface(const std::string &version) {
    removedInterfaces_.erase(version);
}

// Scripts a value from the test's side. Unlike a write by the driver it is not added to
// settingWrites, and it replaces an error set earlier for the key.
void FakeHost::SetSetting(const std::string &key, SettingValue value, const std::string &section) {
    settings_[section + "/" + key] = {std::move(value), vr::VRSettingsError_None};
}

void FakeHost::SetSettingError(const std::string &key, vr::EVRSettingsError error, const std::string &section) {
    // The zero is a filler that no getter sees, because Lookup stops at the error.
    settings_[section + "/" + key] = {int32_t{0}, error};
}

void FakeHost::ClearSetting(const std::string &key, const std::string &section) {
    settings_.erase(section + "/" + key);
}

const FakeHost::Setting *FakeHost::FindSetting(const char *section, const char *key) {
    // Built on the stack: a read on every frame must not allocate.
    char name[256];
    int length =
        std::snprintf(name, sizeof(name), "%s/%s", section != nullptr ? section : "", key != nullptr ? key : "");
    // snprintf returns the length it needed, so 256 or more means the name was cut. A cut name
    // could match another key, so it counts as not found.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(name)) {
        return nullptr;
    }
    // Searching by view avoids building a string for the key. The returned pointer is good only
    // until that setting is erased.
    auto it = settings_.find(std::string_view(name, static_cast<size_t>(length)));
    return it == settings_.end() ? nullptr : &it->second;
}

// Returns copies in order of creation, failed attempts included; check the result of each before
// relying on its handle.
std::vector<ComponentRecord> FakeHost::ComponentsNamed(const std::string &path) const {
    std::vector<ComponentRecord> found;
    for (const ComponentRecord &record : components) {
        if (record.path == path) {
            found.push_back(record);
        }
    }
    return found;
}

// Covers every container and keeps the order of the writes, so the last element is the latest
// value written.
std::vector<PropertyWriteRecord> FakeHost::WritesOf(vr::ETrackedDeviceProperty prop) const {
    std::vector<PropertyWriteRecord> found;
    for (const PropertyWriteRecord &record : propertyWrites) {
        if (record.prop == prop) {
            found.push_back(record);
        }
    }
    return found;
}

// Frame 0 makes the headset present at once. Any other value removes it: a positive one brings it
// back at the first BeginFrame whose counter has reached it, a negative one does not bring it back
// at all.
void FakeHost::SetHmdAppearsAtFrame(int frame) {
    hmdAppearsAt_ = frame;
    hmdContainer_ = frame == 0 ? 0x100000001ull : 0;
}

void FakeHost::BeginFrame() {
    ++frame_;
    // Tested after the increment, and with "at least", so a frame number that has already passed
    // takes effect at the next call.
    if (hmdAppearsAt_ > 0 && frame_ >= hmdAppearsAt_) {
        hmdContainer_ = 0x100000001ull;
    }
}

void FakeHost::SetHmdProperty(vr::ETrackedDeviceProperty prop, vr::PropertyTypeTag_t tag, std::vector<uint8_t> bytes) {
    hmdProperties_[prop] = {tag, std::move(bytes), vr::TrackedProp_Success};
}

void FakeHost::SetHmdFloatProperty(vr::ETrackedDeviceProperty prop, float value) {
    std::vector<uint8_t> bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    SetHmdProperty(prop, vr::k_unFloatPropertyTag, std::move(bytes));
}

// The terminator is part of the stored value: "ABC" takes 4 bytes, and a read with a 3-byte buffer
// is told it is too small.
void FakeHost::SetHmdStringProperty(vr::ETrackedDeviceProperty prop, const std::string &value) {
    std::vector<uint8_t> bytes(value.begin(), value.end());
    bytes.push_back(0);
    SetHmdProperty(prop, vr::k_unStringPropertyTag, std::move(bytes));
}

// Makes reads of this property fail with the given error until a value is set again. The empty
// bytes are not looked at.
void FakeHost::SetHmdPropertyError(vr::ETrackedDeviceProperty prop, vr::ETrackedPropertyError error) {
    hmdProperties_[prop] = {vr::k_unInvalidPropertyTag, {}, error};
}

void FakeHost::QueueEvent(const vr::VREvent_t &event) {
    events_.push_back(event);
}

void FakeHost::QueueIpdEvent(float meters) {
    // Value-initialised, so the fields not set below are zero rather than random.
    vr::VREvent_t event{};
    event.eventType = vr::VREvent_IpdChanged;
    event.trackedDeviceIndex = vr::k_unTrackedDeviceIndex_Hmd;
    event.data.ipd.ipdMeters = meters;
    QueueEvent(event);
}

void FakeHost::SetCreateComponentResult(const std::string &path, vr::EVRInputError result) {
    createResults_[path] = result;
}

// Applies to updates of all boolean components from now on, not to a single path.
void FakeHost::SetUpdateBooleanResult(vr::EVRInputError result) {
    updateBooleanResult_ = result;
}

// A line being added on another thread may still reach the previous sink, since AddLogLine works
// with its own copy.
void FakeHost::SetLogSink(std::function<void(const std::string &)> sink) {
    std::lock_guard<std::mutex> lock(logMutex_);
    logSink_ = std::move(sink);
}

void FakeHost::AddLogLine(const char *text) {
    std::string line = text != nullptr ? text : "";
    std::function<void(const std::string &)> sink;
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        logLines_.push_back(line);
        // Copied under the lock and called outside it, so a sink may itself read the log or
        // replace the sink without a deadlock. The line is already stored by then.
        sink = logSink_;
    }
    logChanged_.notify_all();
    if (sink) {
        sink(line);
    }
}

// Returns a copy, because another thread may append while the caller goes through the lines.
std::vector<std::string> FakeHost::LogLines() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return logLines_;
}

// Counts lines, not occurrences: a line that contains the text twice adds one.
size_t FakeHost::CountLogLines(const std::string &substring) const {
    std::lock_guard<std::mutex> lock(logMutex_);
    size_t count = 0;
    for (const std::string &line : logLines_) {
        if (line.find(substring) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

bool FakeHost::WaitForLog(const std::string &substring, std::chrono::milliseconds timeout, size_t count) const {
    std::unique_lock<std::mutex> lock(logMutex_);
    // The condition is tested before waiting and after each wake, so lines logged earlier count
    // and a count of 0 succeeds at once. The result is false if the timeout passes first. Clear
    // the log beforehand to wait for new lines only.
    return logChanged_.wait_for(lock, timeout, [&] {
        size_t found = 0;
        for (const std::string &line : logLines_) {
            if (line.find(substring) != std::string::npos) {
                ++found;
            }
        }
        return found >= count;
    });
}

void FakeHost::ClearLog() {
    std::lock_guard<std::mutex> lock(logMutex_);
    logLines_.clear();
}

void FakeHost::DropLogLinesFrom(size_t count) {
    std::lock_guard<std::mutex> lock(logMutex_);
    // Keeps the first lines: with 10 lines and a count of 7 the last 3 go. Without this test,
    // resize would pad a shorter log with empty lines.
    if (logLines_.size() > count) {
        logLines_.resize(count);
    }
}

} // namespace orvane::test
