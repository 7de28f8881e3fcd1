// A scripted stand-in for the SteamVR server: it implements the driver context and every host
// interface the driver uses, answers as scripted and records every call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "openvr/vr_interfaces.h"

namespace orvane::test {

inline constexpr const char *kDriverSection = "driver_OrvaneProximity";

using SettingValue = std::variant<bool, int32_t, float, std::string>;

struct PropertyWriteRecord {
    vr::PropertyContainerHandle_t container;
    vr::ETrackedDeviceProperty prop;
    vr::EPropertyWriteType writeType;
    vr::PropertyTypeTag_t tag;
    std::vector<uint8_t> bytes;
    bool BoolValue() const { return !bytes.empty() && bytes[0] != 0; }
    float FloatValue() const;
};

struct ComponentRecord {
    vr::PropertyContainerHandle_t container;
    std::string path;
    vr::VRInputComponentHandle_t handle; // 0 when creation was scripted to fail
    bool scalar;
    vr::EVRScalarType scalarType;
    vr::EVRScalarUnits scalarUnits;
    vr::EVRInputError result;
};

struct BooleanUpdateRecord {
    vr::VRInputComponentHandle_t handle;
    bool value;
    double timeOffset;
};

struct ScalarUpdateRecord {
    vr::VRInputComponentHandle_t handle;
    float value;
    double timeOffset;
};

struct EyeToHeadRecord {
    uint32_t device;
    vr::HmdMatrix34_t left;
    vr::HmdMatrix34_t right;
};

struct SettingWriteRecord {
    std::string section;
    std::string key;
    SettingValue value;
};

class FakeHost {
public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    // What the driver's Init receives.
    vr::IVRDriverContext *Context();

    // --- Scripting -------------------------------------------------------------------------
    // Makes GetGenericInterface answer null for this version name.
    void RemoveInterface(const std::string &version);
    void RestoreInterface(const std::string &version);

    void SetSetting(const std::string &key, SettingValue value, const std::string &section = kDriverSection);
    // A read of this key reports the error (and the value 0/""/false).
    void SetSettingError(const std::string &key, vr::EVRSettingsError error,
                         const std::string &section = kDriverSection);
    void ClearSetting(const std::string &key, const std::string &section = kDriverSection);

    // The HMD's property container is 0 until this frame number (1 = the first frame).
    // 0 means the HMD exists from the start, -1 means it never appears.
    void SetHmdAppearsAtFrame(int frame);
    // Called by the harness before every RunFrame.
    void BeginFrame();
    int Frame() const { return frame_; }
    vr::PropertyContainerHandle_t HmdContainerHandle() const { return hmdContainer_; }

    void SetHmdProperty(vr::ETrackedDeviceProperty prop, vr::PropertyTypeTag_t tag, std::vector<uint8_t> bytes);
    void SetHmdFloatProperty(vr::ETrackedDeviceProperty prop, float value);
    void SetHmdStringProperty(vr::ETrackedDeviceProperty prop, const std::string &value);
    void SetHmdPropertyError(vr::ETrackedDeviceProperty prop, vr::ETrackedPropertyError error);

    void QueueEvent(const vr::VREvent_t &event);
    void QueueIpdEvent(float meters);

    void SetCreateComponentResult(const std::string &path, vr::EVRInputError result);
    void SetUpdateBooleanResult(vr::EVRInputError result);

    // Called for every log line as it arrives, on the thread that logged it.
    void SetLogSink(std::function<void(const std::string &)> sink);
    // Called for every pair of eye-to-head transforms as it arrives.
    void SetEyeToHeadSink(std::function<void(const EyeToHeadRecord &)> sink) { eyeToHeadSink_ = std::move(sink); }

    // --- Records ---------------------------------------------------------------------------
    std::vector<std::string> LogLines() const;
    size_t CountLogLines(const std::string &substring) const;
    bool HasLogLine(const std::string &substring) const { return CountLogLines(substring) > 0; }
    // Waits until a line containing the text has been logged at least `count` times.
    bool WaitForLog(const std::string &substring, std::chrono::milliseconds timeout, size_t count = 1) const;
    void ClearLog();
    // Keeps the first `count` lines only.
    void DropLogLinesFrom(size_t count);

    std::vector<std::string> requestedInterfaces;
    std::vector<PropertyWriteRecord> propertyWrites;
    std::vector<vr::ETrackedDeviceProperty> propertyReads;
    // The records above of one component path, of one property.
    std::vector<ComponentRecord> ComponentsNamed(const std::string &path) const;
    std::vector<PropertyWriteRecord> WritesOf(vr::ETrackedDeviceProperty prop) const;
    std::vector<ComponentRecord> components;
    std::vector<BooleanUpdateRecord> booleanUpdates;
    std::vector<ScalarUpdateRecord> scalarUpdates;
    std::vector<EyeToHeadRecord> eyeToHead;
    std::vector<SettingWriteRecord> settingWrites;
    size_t pollCount = 0;

    // Settings reads, for tests that check order: "section/key". Off for measurements, where
    // the record itself would allocate on every frame.
    std::vector<std::string> settingReads;
    bool recordSettingReads = true;

private:
    friend class FakeContext;
    friend class FakeServerHost;
    friend class FakeSettings;
    friend class FakeProperties;
    friend class FakeDriverLog;
    friend class FakeDriverInput;
    friend class FakeDriverManager;
    friend class FakeResources;

    struct Setting {
        SettingValue value;
        vr::EVRSettingsError error = vr::VRSettingsError_None;
    };
    struct Property {
        vr::PropertyTypeTag_t tag = vr::k_unInvalidPropertyTag;
        std::vector<uint8_t> bytes;
        vr::ETrackedPropertyError error = vr::TrackedProp_Success;
    };

    void *GetInterface(const char *version, vr::EVRInitError *error);
    const Setting *FindSetting(const char *section, const char *key);
    void AddLogLine(const char *text);

    std::set<std::string> removedInterfaces_;
    std::map<std::string, Setting, std::less<>> settings_;
    std::map<vr::ETrackedDeviceProperty, Property> hmdProperties_;
    std::deque<vr::VREvent_t> events_;
    std::map<std::string, vr::EVRInputError> createResults_;
    vr::EVRInputError updateBooleanResult_ = vr::VRInputError_None;
    int hmdAppearsAt_ = 0;
    int frame_ = 0;
    vr::PropertyContainerHandle_t hmdContainer_ = 0x100000001ull;
    vr::VRInputComponentHandle_t nextHandle_ = 0x2000;

    mutable std::mutex logMutex_;
    mutable std::condition_variable_any logChanged_;
    std::vector<std::string> logLines_;
    std::function<void(const std::string &)> logSink_;
    std::function<void(const EyeToHeadRecord &)> eyeToHeadSink_;

    struct Interfaces;
    Interfaces *interfaces_;
};

} // namespace orvane::test
