/*
 * Loads a driver library, gets its provider through the exported factory and runs that provider
 * against the harness's own FakeHost. The constructor reports failure through loadError_ instead
 * of throwing, so Loaded() has to be checked before Init, and Init comes before frames are run.
 */
#include "sim/driver_harness.h"

namespace orvane::test {

std::string BuiltLibraryPath(const std::string &baseName) {
    return platform::ExecutableDirectory() + platform::DriverLibraryFileName(baseName);
}

DriverHarness::DriverHarness(const std::string &baseName) {
    bool hasDirectory = baseName.find('/') != std::string::npos || baseName.find('\\') != std::string::npos;
    std::string path = hasDirectory ? baseName : BuiltLibraryPath(baseName);
    if (!library_.Load(path)) {
        loadError_ = path + ": " + library_.Error();
        return;
    }
    factory_ = reinterpret_cast<HmdDriverFactoryFn>(library_.Symbol("HmdDriverFactory"));
    if (factory_ == nullptr) {
        loadError_ = path + ": no HmdDriverFactory export";
        return;
    }
    int returnCode = 0;
    provider_ = static_cast<vr::IServerTrackedDeviceProvider *>(
        factory_(vr::IServerTrackedDeviceProvider_Version, &returnCode));
}

DriverHarness::~DriverHarness() {
    // Only a provider whose Init succeeded, and which was not cleaned up or unloaded since, gets a
    // Cleanup here.
    if (initialized_ && provider_ != nullptr) {
        Cleanup();
    }
}

vr::EVRInitError DriverHarness::Init() {
    vr::EVRInitError result = provider_->Init(host.Context());
    initialized_ = result == vr::VRInitError_None;
    return result;
}

void DriverHarness::RunFrame() {
    // The frame advances first, so a headset due in this frame is already there when the provider
    // runs.
    host.BeginFrame();
    provider_->RunFrame();
}

void DriverHarness::RunFrames(int count) {
    for (int i = 0; i < count; ++i) {
        RunFrame();
    }
}

void DriverHarness::UnloadLibrary() {
    // These pointers lead into the library, so they are cleared before it goes. The cleared flag
    // also keeps the destructor from calling Cleanup.
    initialized_ = false;
    provider_ = nullptr;
    factory_ = nullptr;
    library_.Unload();
}

void DriverHarness::Cleanup() {
    provider_->Cleanup();
    initialized_ = false;
}

} // namespace orvane::test
