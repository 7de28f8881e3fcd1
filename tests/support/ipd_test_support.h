// A provider wired to the fake host, with a lighthouse runtime laid out in a directory of the
// test's own, for the IPD tests of the portable core.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "driver/device_provider.h"
#include "host/log.h"
#include "tests/host/fake_host.h"
#include "tests/sim/lighthouse_fixture.h"
#include "tests/support/control_test_endpoint.h"

namespace orvane::test {

// The process id separates parallel test processes and the counter separates calls within one, as
// in orvane-ipd-4711-0. The removal clears what an earlier process with the same id left behind.
// File errors do not throw here; the path is returned either way.
inline std::string FreshTestDirectory(const std::string &tag) {
    static std::atomic<int> counter{0};
    namespace fs = std::filesystem;
    fs::path path = fs::temp_directory_path() /
                    ("orvane-" + tag + "-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++));
    std::error_code error;
    fs::remove_all(path, error);
    fs::create_directories(path, error);
    return path.string();
}

class IpdTestBase : public ::testing::Test {
protected:
    static constexpr const char *kSerial = "LHR-ABC123";

    void SetUp() override {
        // Made before Export and released in TearDown after the runtime, so it spans the fixture's
        // whole life.
        environment = std::make_unique<sim::EnvironmentRestorer>(std::vector<std::string>{
            "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "HOME", "LOCALAPPDATA", "TMP", "TEMP"});
        root = FreshTestDirectory("ipd");
        runtime = std::make_unique<sim::LighthouseFixture>(root, kSerial);
        // A failed assertion leaves SetUp and skips the test body, but TearDown still runs, so it
        // has to cope with a half-finished setup.
        ASSERT_TRUE(runtime->Ready()) << runtime->Error();
        runtime->Export();
        ASSERT_EQ(provider.host.Setup(host.Context()), vr::VRInitError_None);
        host::AttachLog(provider.host.DriverLog());
    }
    void TearDown() override {
        // The attached log comes from provider.host, so it is detached while the provider still
        // exists.
        host::DetachLog();
        runtime.reset();
        environment.reset();
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    size_t Count(const std::string &line) const { return host.CountLogLines(line); }

    std::unique_ptr<sim::EnvironmentRestorer> environment;
    std::string root;
    std::unique_ptr<sim::LighthouseFixture> runtime;
    // Declared before provider, which is set up with this host's context: members are destroyed in
    // reverse order, so the host outlives the provider.
    FakeHost host;
    DeviceProvider provider;
};

} // namespace orvane::test
