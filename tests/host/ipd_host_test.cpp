// The IPD feature end to end: the test driver with the simulated sensor, a lighthouse runtime
// in a directory of the test's own and the console stand-in, through the fake host.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "control/control_pipe.h"
#include "platform/control_client.h"
#include "sim/driver_harness.h"
#include "tests/host/sim_driver.h"
#include "sim/lighthouse_fixture.h"
#include "sim/sim_sensor.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/process_locale.h"
#include "tests/support/refused_start.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

class IpdHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = (fs::temp_directory_path() / ("orvane-ipd-host-" + std::to_string(ProcessId()))).string();
        std::error_code error;
        fs::remove_all(root, error);
        ASSERT_NO_FATAL_FAILURE(LoadSimDriver(driver, sim));
        driver->host.SetSetting("report_rate_ms", int32_t{50});
        driver->host.SetHmdFloatProperty(vr::Prop_UserIpdMeters_Float, 0.0635f);
    }
    void TearDown() override {
        ReleaseSimDriver(driver, sim);
        runtime.reset();
        std::error_code error;
        fs::remove_all(root, error);
    }
    void Runtime(const std::string &serial) {
        runtime = std::make_unique<sim::LighthouseFixture>(root, serial);
        ASSERT_TRUE(runtime->Ready()) << runtime->Error();
        runtime->Export();
#if defined(_WIN32)
        sim::SetProcessEnvironment("TMP", root);
        sim::SetProcessEnvironment("TEMP", root);
#endif
    }
    void Flash(const std::string &trackingSerial) {
        sim->SetFlash(sim::FlashImage().Text(0x08, "OV2-0001").Text(0x09, trackingSerial).Bytes());
    }
    // Runs frames until the sensor's flash has been read and the model learnt.
    void UntilModelKnown() {
        for (int i = 0; i < 100 && !driver->host.HasLogLine("HMD Serial: "); ++i) {
            sim->AdvanceBy(50);
            driver->RunFrame();
        }
        ASSERT_TRUE(driver->host.HasLogLine("HMD Serial: OV2-0001 -> Orvane 2 (IPD enabled)\n"));
    }
    size_t Count(const std::string &line) const {
        return driver->host.CountLogLines(line);
    }
    // Runs a test's body; a start of the lighthouse tool that the system refused before the tool
    // ran makes the whole body run again, with a driver and a runtime of its own.
    template <typename Body> void Attempt(Body &&body) {
        RetryRefusedStarts(
            body, [this] { return driver && LogsRefusedStart(driver->host.LogLines()); },
            [this] {
                TearDown();
                SetUp();
            });
    }

    // Declared first and so destroyed last: the variables return to their old values after the
    // other members are gone.
    sim::EnvironmentRestorer environment{{"XDG_CONFIG_HOME", "LOCALAPPDATA", "TMP", "TEMP"}};
    std::string root;
    std::unique_ptr<DriverHarness> driver;
    std::unique_ptr<sim::LighthouseFixture> runtime;
    // Not owned. It stays null when the driver fails to load, which ReleaseSimDriver allows for.
    sim::SimSensor *sim = nullptr;
};

TEST_F(IpdHostTest, TheFlashSerialServesWhenTheRuntimeHasNoneAndTheChangeIsPersisted) {
    Attempt([&] {
        Runtime("LHR-0F00D");
        Flash("LHR-0F00D");
        driver->host.SetHmdPropertyError(vr::Prop_SerialNumber_String, vr::TrackedProp_UnknownProperty);
        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        UntilModelKnown();
        driver->host.QueueIpdEvent(0.064f);
        driver->RunFrame();
        EXPECT_GE(Count("IPD: Prop_SerialNumber_String not available (err=" +
                        std::to_string(vr::TrackedProp_UnknownProperty) + ")\n"),
                  1u);
        EXPECT_EQ(Count("IPD: Got serial from HID flash: LHR-0F00D\n"), 1u);
        EXPECT_EQ(Count("IPD: Lighthouse config loaded successfully from " + runtime->ConfigPath() + "\n"), 1u);
        ASSERT_EQ(driver->host.eyeToHead.size(), 1u);
        EXPECT_FLOAT_EQ(driver->host.eyeToHead[0].right.m[0][3], 0.032f);

        sim->RunFree(); // lets the reader thread stop
        driver->Cleanup();
        EXPECT_EQ(Count("IPD Persist: Downloading config for LHR-0F00D\n"), 1u);
        EXPECT_EQ(Count("IPD Persist: Successfully wrote 64.0mm to headset config\n"), 1u);
        EXPECT_NE(runtime->Uploaded().find("\"default_mm\" : 64.0,"), std::string::npos) << runtime->Uploaded();
        const auto lines = driver->host.LogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "Orvane Proximity driver initializing\n");
    });
}

TEST_F(IpdHostTest, TheRuntimeSerialWinsAndIsLoadedEagerly) {
    Attempt([&] {
        Runtime("LHR-ABC123");
        Flash("LHR-0F00D");
        sim->RunFree();
        driver->host.SetHmdStringProperty(vr::Prop_SerialNumber_String, "LHR-ABC123");
        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        EXPECT_EQ(Count("IPD: Got serial from SteamVR property: LHR-ABC123\n"), 1u);
        EXPECT_EQ(Count("IPD: Lighthouse config loaded successfully from " + runtime->ConfigPath() + "\n"), 1u);
        EXPECT_EQ(Count("IPD: Eager config load deferred"), 0u);
        EXPECT_EQ(Count("HID flash"), 0u);
        driver->Cleanup();
        EXPECT_EQ(Count("IPD Persist: No change during session (startup=0.0635 current=0.0635), skipping\n"), 1u);
        EXPECT_EQ(runtime->Commands(), "") << "no tool run without a change";
    });
}

TEST_F(IpdHostTest, AnUnsafeFlashSerialIsRefused) {
    Attempt([&] {
        Runtime("LHR-0F00D");
        Flash("..");
        driver->host.SetHmdPropertyError(vr::Prop_SerialNumber_String, vr::TrackedProp_UnknownProperty);
        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        UntilModelKnown();
        driver->host.QueueIpdEvent(0.064f);
        driver->RunFrame();
        EXPECT_EQ(Count("HID flash"), 0u);
        EXPECT_GE(Count("IPD: No tracking serial available from any source\n"), 2u) << "Init and the event";
        EXPECT_TRUE(driver->host.eyeToHead.empty());
        EXPECT_EQ(Count("IPD: Eager config load deferred -- serial not yet available from HID\n"), 1u);
    });
}

// One command on the control pipe, served by the frames it takes; empty when no reply came.
std::string Exchange(DriverHarness &driver, const std::string &command) {
    platform::ControlClient client;
    unsigned long error = 0;
    platform::ClientConnect result = platform::ClientConnect::failed;
    // The pipe is served by the driver's frames on this same thread, so a blocking wait would
    // stall both sides. Only busy is retried; connected and failed both end the loop.
    PollUntil([&] { driver.RunFrame(); },
              [&] {
                  result = client.Connect(kControlPipeName, error);
                  return result != platform::ClientConnect::busy;
              });
    std::string reply;
    if (result == platform::ClientConnect::connected && client.Send(command.data(), command.size())) {
        PollUntil([&] { driver.RunFrame(); },
                  [&] { return client.Receive(reply, 0) == platform::ClientReceive::message; });
    }
    client.Close();
    // Gives the driver a frame with the client closed before the next Exchange connects.
    driver.RunFrame();
    return reply;
}

struct HostLocaleCase {
    const char *label;
    const char *name;
};

class IpdUnderHostLocaleTest : public IpdHostTest, public ::testing::WithParamInterface<HostLocaleCase> {};

// A host that switched its C locale to one with a decimal comma: config.json, the pipe's numbers,
// replies, log lines and the persisted configuration still use the point, and the serial's 'I'
// still lowers to 'i' in the configuration's path.
TEST_P(IpdUnderHostLocaleTest, NumbersKeepTheirPointAndTheSerialLowersInAscii) {
    Attempt([&] {
        PrivateRuntimeDirectory();
        Runtime("LHR-IDI9");
        Flash("LHR-IDI9");
        sim->RunFree();
        driver->host.SetHmdStringProperty(vr::Prop_SerialNumber_String, "LHR-IDI9");
        ProcessLocale locale;
        ASSERT_TRUE(locale.Switch(GetParam().name));

        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        EXPECT_EQ(Count("IPD: Lighthouse config loaded successfully from " + runtime->ConfigPath() + "\n"), 1u);
        EXPECT_EQ(Count(" yaw=5.00 roll="), 1u);
        EXPECT_EQ(Count(" yaw=-5.00 roll="), 1u);

        EXPECT_EQ(Exchange(*driver, "ipd 63.7"), "OK ipd=63.7mm");
        ASSERT_EQ(driver->host.eyeToHead.size(), 1u);
        EXPECT_FLOAT_EQ(driver->host.eyeToHead[0].right.m[0][3], 0.03185f) << "63.7 read as another number";
        EXPECT_EQ(Exchange(*driver, "ipd?"), "OK ipd=63.7mm");

        driver->host.QueueIpdEvent(0.0642f);
        driver->RunFrame();
        EXPECT_EQ(Count("IPD Event: VREvent_IpdChanged ipd=0.0642m (64.2mm)\n"), 1u);
        const std::string status = Exchange(*driver, "status");
        EXPECT_NE(status.find(" ipd=64.2mm lh_config=loaded"), std::string::npos) << status;

        driver->Cleanup();
        EXPECT_EQ(Count("IPD Persist: Successfully wrote 64.2mm to headset config\n"), 1u);
        EXPECT_NE(runtime->Uploaded().find("\"default_mm\" : 64.2,"), std::string::npos) << runtime->Uploaded();
    });
}

INSTANTIATE_TEST_SUITE_P(Locales, IpdUnderHostLocaleTest,
                         ::testing::Values(HostLocaleCase{"German", kGermanLocale},
                                           HostLocaleCase{"Turkish", kTurkishLocale}),
                         [](const ::testing::TestParamInfo<HostLocaleCase> &info) { return info.param.label; });

#if defined(_WIN32)
// Every inheritable handle value of this process.
std::set<uintptr_t> InheritableHandles() {
    std::set<uintptr_t> found;
    // Windows handle values are multiples of 4, so this probes 16383 candidates;
    // GetHandleInformation fails for values that are not open handles.
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0) {
            found.insert(value);
        }
    }
    return found;
}

TEST_F(IpdHostTest, NoHandleOfTheDriverIsInheritable) {
    Attempt([&] {
        Runtime("LHR-ABC123");
        sim->RunFree();
        driver->host.SetHmdStringProperty(vr::Prop_SerialNumber_String, "LHR-ABC123");
        const std::set<uintptr_t> before = InheritableHandles();
        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        driver->host.QueueIpdEvent(0.064f);
        driver->RunFrames(3);
        EXPECT_EQ(InheritableHandles(), before) << "after Init";
        driver->Cleanup();
        EXPECT_EQ(Count("IPD Persist: Successfully wrote 64.0mm to headset config\n"), 1u);
        EXPECT_EQ(InheritableHandles(), before) << "after the tool's runs";
    });
}
#endif

} // namespace
} // namespace orvane::test
