// Loads a built driver library the way the host does and drives it against a FakeHost.
#pragma once

#include <string>

#include "openvr/vr_interfaces.h"
#include "platform/dynamic_library.h"
#include "sim/fake_host.h"

namespace orvane::test {

using HmdDriverFactoryFn = void *(*)(const char *, int *);

class DriverHarness {
public:
    // baseName: the library's name without extension, looked up next to the running executable
    // unless a path with a directory is given.
    explicit DriverHarness(const std::string &baseName = "driver_OrvaneProximity");
    ~DriverHarness();

    bool Loaded() const { return factory_ != nullptr; }
    const std::string &LoadError() const { return loadError_; }
    HmdDriverFactoryFn Factory() const { return factory_; }
    vr::IServerTrackedDeviceProvider *Provider() const { return provider_; }

    vr::EVRInitError Init();
    // Advances the host's frame counter, then calls RunFrame.
    void RunFrame();
    void RunFrames(int count);
    void Cleanup();
    bool Initialized() const { return initialized_; }
    // Unloads the library now, without Cleanup, while the host's services stay up.
    void UnloadLibrary();

    FakeHost host;

private:
    platform::DynamicLibrary library_;
    HmdDriverFactoryFn factory_ = nullptr;
    vr::IServerTrackedDeviceProvider *provider_ = nullptr;
    std::string loadError_;
    bool initialized_ = false;
};

// Full path of a library built into the test's own output directory.
std::string BuiltLibraryPath(const std::string &baseName);

} // namespace orvane::test
