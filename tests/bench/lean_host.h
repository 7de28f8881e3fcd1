// A host for the frame benchmarks whose calls cost next to nothing, so that a frame's figure is
// the driver's own: settings come from a short table, found by the caller's key address after
// the first lookup; nothing is recorded but log lines (which a steady frame does not write).
// The fake host of the tests keeps every call and builds each settings key as text, which
// would be most of a frame's cost.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "openvr/vr_interfaces.h"
#include "platform/dynamic_library.h"
#include "sim/fake_host.h"

namespace orvane::bench {

class LeanHost {
public:
    LeanHost();
    ~LeanHost();
    LeanHost(const LeanHost &) = delete;
    LeanHost &operator=(const LeanHost &) = delete;

    vr::IVRDriverContext *Context();

    // Before Init: a value of the driver's section, and a float property of the HMD.
    void SetSetting(const std::string &key, test::SettingValue value);
    void SetHmdFloatProperty(vr::ETrackedDeviceProperty prop, float value);

    bool HasLogLine(const std::string &substring) const;

    struct Setting {
        std::string key;
        test::SettingValue value;
    };
    // A lookup by the caller's pointers: the driver passes the same constants on every frame.
    struct Seen {
        const char *section;
        const char *key;
        int index; // into settings, or -1 for a key that is not set
    };
    static constexpr size_t kMaxSeen = 16;

    // Used by the interfaces.
    const Setting *Find(const char *section, const char *key);
    Setting *Store(const char *section, const char *key);
    void AddLogLine(const char *text);

    std::vector<Setting> settings;
    Seen seen[kMaxSeen] = {};
    size_t seenCount = 0;
    vr::ETrackedDeviceProperty floatProp = vr::Prop_Invalid;
    float floatValue = 0.0f;
    vr::VRInputComponentHandle_t nextHandle = 0x2000;

private:
    mutable std::mutex logLock_;
    std::vector<std::string> logLines_;

    struct Interfaces;
    Interfaces *interfaces_;
};

// Loads a built driver library as the host does and drives it against a LeanHost.
class LeanDriver {
public:
    // baseName: as test::DriverHarness takes it.
    explicit LeanDriver(const std::string &baseName = "driver_OrvaneProximity");
    ~LeanDriver();
    LeanDriver(const LeanDriver &) = delete;
    LeanDriver &operator=(const LeanDriver &) = delete;

    bool Loaded() const { return provider_ != nullptr; }
    vr::IServerTrackedDeviceProvider *Provider() const { return provider_; }
    vr::EVRInitError Init();
    void RunFrames(int count);
    void Cleanup();

    LeanHost host;

private:
    platform::DynamicLibrary library_;
    vr::IServerTrackedDeviceProvider *provider_ = nullptr;
    bool initialized_ = false;
};

} // namespace orvane::bench
