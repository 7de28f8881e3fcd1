// A provider wired to the fake host, with a lighthouse runtime laid out in a directory of the
// test's own, for the IPD tests of the portable core.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "driver/device_provider.h"
#include "host/log.h"
#include "ipd/ipd_persist.h"
#include "sim/fake_host.h"
#include "sim/lighthouse_fixture.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/event_wait.h"
#include "tests/support/long_path.h"
#include "tests/support/refused_start.h"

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
        environment = std::make_unique<sim::EnvironmentRestorer>(
            std::vector<std::string>{"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "HOME", "LOCALAPPDATA", "TMP",
                                     "TEMP", "VR_PATHREG_OVERRIDE"});
        root = FreshTestDirectory("ipd");
        runtime = std::make_unique<sim::LighthouseFixture>(root, kSerial);
        ASSERT_TRUE(runtime->Ready()) << runtime->Error();
        runtime->Export();
        ASSERT_EQ(provider.host.Setup(host.Context()), vr::VRInitError_None);
        host::AttachLog(provider.host.DriverLog());
    }
    void TearDown() override {
        host::DetachLog();
        runtime.reset();
        environment.reset();
        std::error_code error;
        RemoveTree(root, error);
    }
    size_t Count(const std::string &line) const { return host.CountLogLines(line); }
    // What is tested is what the driver does with the tool: a start the system refused before the
    // tool ran is tried again, without its log lines (see refused_start.h).
    void Persist(ipd::IpdState &state) {
        size_t before = 0;
        RetryRefusedStarts(
            [&] {
                before = host.LogLines().size();
                ipd::PersistIpd(state, limits);
            },
            [&] { return LogsRefusedStart(host.LogLines(), before); }, [&] { host.DropLogLinesFrom(before); });
    }

    // The tool asked for a download into the test's own directory, with a start the system refused
    // before the tool ran tried again.
    bool RunTool(const ipd::ConsoleLimits &toolLimits) {
        bool result = false;
        size_t before = 0;
        RetryRefusedStarts(
            [&] {
                before = host.LogLines().size();
                result = ipd::RunLighthouseConsole(runtime->ToolPath(), "serial X\r\n",
                                                   "downloadconfig " + root + "/download.json\r\n", toolLimits);
            },
            [&] { return LogsRefusedStart(host.LogLines(), before); }, [&] { host.DropLogLinesFrom(before); });
        return result;
    }

    // The stand-in answers and ends at once, but a loaded machine may take seconds to start and
    // end a process: the first read and the wait for its end are given kEventWait (a poll pauses
    // at least 1 ms), so that only a tool that truly hangs is timed out.
    static ipd::ConsoleLimits GenerousLimits() {
        ipd::ConsoleLimits generous;
        generous.firstReadTimeoutMs = kEventWaitMs;
        generous.exitPolls = kEventWaitMs;
        return generous;
    }

    ipd::ConsoleLimits limits = GenerousLimits();
    std::unique_ptr<sim::EnvironmentRestorer> environment;
    std::string root;
    std::unique_ptr<sim::LighthouseFixture> runtime;
    FakeHost host;
    DeviceProvider provider;
};

} // namespace orvane::test
