// The library as the host sees it: the factory, Init's host checks and settings, the log, Cleanup.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/driver_harness.h"
#include "tests/support/event_wait.h"

namespace orvane::test {
namespace {

// Loads the built driver library through DriverHarness and judges it by what the fake host
// recorded: return codes, log lines, interface requests and setting reads. Tests script the host
// before Init, because Init is where the driver fetches its interfaces and reads its settings.
// Cases that could disturb one another get a fresh harness inside the loop, and the table-driven
// Init tests share ExpectInitLine for the load, script, Init, check and Cleanup sequence. Frames
// run only where a test needs work that Init leaves for later, such as asking for driver input.
TEST(HmdDriverFactoryTest, AnswersOnlyTheProviderInterface) {
    DriverHarness driver;
    ASSERT_TRUE(driver.Loaded()) << driver.LoadError();
    struct Case {
        const char *name;
        bool withCode;
        bool expectProvider;
    };
    const Case cases[] = {
        {"IServerTrackedDeviceProvider_004", true, true},
        {"IServerTrackedDeviceProvider_004", false, true},
        {"IVRWatchdogProvider_001", true, false},
        {"IVRWatchdogProvider_001", false, false},
        {"iservertrackeddeviceprovider_004", true, false},
        {"IServerTrackedDeviceProvider_003", true, false},
        {"", true, false},
        {nullptr, true, false},
        {nullptr, false, false},
    };
    void *first = nullptr;
    for (const Case &c : cases) {
        // Starts at -1, a value neither outcome is expected to write, so an untouched code can be
        // told apart from both 0 and 105.
        int code = -1;
        void *result = driver.Factory()(c.name, c.withCode ? &code : nullptr);
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        if (c.expectProvider) {
            ASSERT_NE(result, nullptr);
            if (first == nullptr) {
                first = result;
            }
            EXPECT_EQ(result, first) << "one provider for the life of the library";
            EXPECT_EQ(code, -1) << "success leaves the return code alone";
        } else {
            EXPECT_EQ(result, nullptr);
            // A refused name reports 105 through the pointer. Rows with withCode false pass null
            // instead, so the local must still hold -1 and the factory has to cope without a place
            // to write.
            EXPECT_EQ(code, c.withCode ? 105 : -1);
        }
    }
    // The factory was called nine times but Init was not, so nothing may have reached the host's
    // log.
    EXPECT_TRUE(driver.host.LogLines().empty());
}

TEST(DriverInitTest, MissingRequiredInterfaceFailsWith105AndLogsNothing) {
    // IVRProperties_001 is left out of this list because Init succeeds without it, as
    // RunsWithoutThePropertiesInterface checks.
    for (const char *missing : {"IVRServerDriverHost_006", "IVRSettings_003", "IVRDriverLog_001",
                                "IVRDriverManager_001", "IVRResources_001"}) {
        SCOPED_TRACE(missing);
        DriverHarness driver;
        ASSERT_TRUE(driver.Loaded()) << driver.LoadError();
        driver.host.RemoveInterface(missing);
        EXPECT_EQ(driver.Init(), vr::VRInitError_Init_InterfaceNotFound);
        // This holds even when the log interface itself is present. IVRDriverManager_001 is
        // requested after IVRDriverLog_001, yet its absence must leave no line, so Init may not
        // log until the required interfaces are all in hand.
        EXPECT_TRUE(driver.host.LogLines().empty());
        EXPECT_TRUE(driver.host.settingReads.empty()) << "nothing else happens";
    }
}

TEST(DriverInitTest, FetchesTheSixInterfacesInOrderAndInputOnlyOnUse) {
    DriverHarness driver;
    ASSERT_TRUE(driver.Loaded()) << driver.LoadError();
    ASSERT_EQ(driver.Init(), vr::VRInitError_None);
    EXPECT_EQ(driver.host.requestedInterfaces,
              (std::vector<std::string>{"IVRServerDriverHost_006", "IVRSettings_003", "IVRProperties_001",
                                        "IVRDriverLog_001", "IVRDriverManager_001", "IVRResources_001"}));
    // Driver input is asked for when the first frame needs it, and then kept.
    driver.RunFrames(3);
    // Three frames add one request, not three, which shows the interface is kept after the first
    // lookup. The assert also guards the index below.
    ASSERT_EQ(driver.host.requestedInterfaces.size(), 7u);
    EXPECT_EQ(driver.host.requestedInterfaces[6], "IVRDriverInput_003");
    driver.Cleanup();
}

TEST(DriverInitTest, RunsWithoutThePropertiesInterface) {
    DriverHarness driver;
    ASSERT_TRUE(driver.Loaded()) << driver.LoadError();
    driver.host.RemoveInterface("IVRProperties_001");
    ASSERT_EQ(driver.Init(), vr::VRInitError_None);
    // Frames run as well, so the per-frame work has to cope without the interface, not just Init.
    driver.RunFrames(3);
    driver.Cleanup();
    EXPECT_TRUE(driver.host.HasLogLine("Orvane Proximity driver initialized successfully\n"));
}

TEST(DriverInitTest, StartAndEndLinesFrameInit) {
    DriverHarness driver;
    ASSERT_TRUE(driver.Loaded()) << driver.LoadError();
    ASSERT_EQ(driver.Init(), vr::VRInitError_None);
    std::vector<std::string> lines = driver.host.LogLines();
    // Two framing lines and at least one between them. Stopping here on a shorter log also keeps
    // front() and back() off an empty vector.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "Orvane Proximity driver initializing\n");
    EXPECT_EQ(lines.back(), "Orvane Proximity driver initialized successfully\n");
    driver.Cleanup();
}

struct InitCase {
    const char *label;
    std::function<void(FakeHost &)> script;
    const char *expected;
};

// Runs Init against a host scripted by the case and expects its line exactly once.
void ExpectInitLine(const InitCase &c, const std::function<void(FakeHost &)> &alsoCheck = {}) {
    SCOPED_TRACE(c.label);
    DriverHarness driver;
    ASSERT_TRUE(driver.Loaded()) << driver.LoadError();
    // The script has to run before Init, since settings and the initial IPD are read there and a
    // later change would not show in the expected line.
    c.script(driver.host);
    // A failed ASSERT returns from this helper only, so the calling loop still goes on to its next
    // case.
    ASSERT_EQ(driver.Init(), vr::VRInitError_None);
    EXPECT_EQ(driver.host.CountLogLines(c.expected), 1u);
    // Runs before Cleanup, so the check sees only what Init did. The default argument is an empty
    // function, which tests false and is skipped.
    if (alsoCheck) {
        alsoCheck(driver.host);
    }
    driver.Cleanup();
}

// The accepted ranges are 50 to 5000 for the rate, 0 to 1 for verbosity and 1 to 64 for the
// average length. An out-of-range number moves to the nearest limit, so 10 becomes 50 and 6000
// becomes 5000, while a value that can't be read gives the default of 200, 0 or 8.
TEST(DriverInitTest, SettingsAreClampedAndErrorsGiveDefaults) {
    const InitCase cases[] = {
        {"all missing", [](FakeHost &) {}, "Config: report_rate_ms=200, log_verbosity=0, moving_avg_length=8\n"},
        {"below range",
         [](FakeHost &h) {
             h.SetSetting("report_rate_ms", int32_t{10});
             h.SetSetting("log_verbosity", int32_t{-3});
             h.SetSetting("moving_avg_length", int32_t{0});
         },
         "Config: report_rate_ms=50, log_verbosity=0, moving_avg_length=1\n"},
        {"above range",
         [](FakeHost &h) {
             h.SetSetting("report_rate_ms", int32_t{6000});
             h.SetSetting("log_verbosity", int32_t{5});
             h.SetSetting("moving_avg_length", int32_t{100});
         },
         "Config: report_rate_ms=5000, log_verbosity=1, moving_avg_length=64\n"},
        {"read errors",
         [](FakeHost &h) {
             // Three different error codes, one per setting, and each one ends in that setting's
             // default.
             h.SetSettingError("report_rate_ms", vr::VRSettingsError_ReadFailed);
             h.SetSettingError("log_verbosity", vr::VRSettingsError_IPCFailed);
             h.SetSettingError("moving_avg_length", vr::VRSettingsError_JsonParseFailed);
         },
         "Config: report_rate_ms=200, log_verbosity=0, moving_avg_length=8\n"},
        {"wrong type",
         [](FakeHost &h) {
             h.SetSetting("report_rate_ms", std::string("fast"));
             // The text "16" is not parsed as a number: the length stays at 8, although 16 would
             // be in range.
             h.SetSetting("moving_avg_length", std::string("16"));
         },
         "Config: report_rate_ms=200, log_verbosity=0, moving_avg_length=8\n"},
        {"in range",
         [](FakeHost &h) {
             h.SetSetting("report_rate_ms", int32_t{100});
             h.SetSetting("log_verbosity", int32_t{1});
             h.SetSetting("moving_avg_length", int32_t{16});
         },
         "Config: report_rate_ms=100, log_verbosity=1, moving_avg_length=16\n"},
    };
    for (const InitCase &c : cases) {
        ExpectInitLine(c, [](FakeHost &host) {
            std::vector<std::string> reads;
            // Init reads other settings too, so only these three are kept for the comparison.
            // Equality then shows that each was read once and in this order, and that an error on
            // one did not stop the reads after it.
            for (const std::string &read : host.settingReads) {
                if (read == "driver_OrvaneProximity/report_rate_ms" || read == "driver_OrvaneProximity/log_verbosity" ||
                    read == "driver_OrvaneProximity/moving_avg_length") {
                    reads.push_back(read);
                }
            }
            EXPECT_EQ(reads, (std::vector<std::string>{"driver_OrvaneProximity/report_rate_ms",
                                                       "driver_OrvaneProximity/log_verbosity",
                                                       "driver_OrvaneProximity/moving_avg_length"}));
        });
    }
}

// The err figure is the property error from the read, so a value that was read without trouble but
// is zero or negative is reported as unavailable with err=0. Only a positive IPD is accepted, and
// 0.0635 m is printed as 63.5mm.
TEST(DriverInitTest, InitialIpdFromTheHmd) {
    const InitCase cases[] = {
        {"present", [](FakeHost &h) { h.SetHmdFloatProperty(vr::Prop_UserIpdMeters_Float, 0.0635f); },
         "IPD: Initial IPD from HMD container: 0.0635m (63.5mm)\n"},
        {"absent", [](FakeHost &) {}, "IPD: No initial IPD available from HMD container (err=4)\n"},
        {"host error",
         [](FakeHost &h) { h.SetHmdPropertyError(vr::Prop_UserIpdMeters_Float, vr::TrackedProp_NotYetAvailable); },
         "IPD: No initial IPD available from HMD container (err=9)\n"},
        {"wrong type",
         [](FakeHost &h) {
             // Four bytes, the same size as a float, so only the type tag gives the mismatch away.
             // Reading them without checking the tag would give a tiny positive number.
             h.SetHmdProperty(vr::Prop_UserIpdMeters_Float, vr::k_unInt32PropertyTag, {64, 0, 0, 0});
         },
         "IPD: No initial IPD available from HMD container (err=1)\n"},
        {"not positive", [](FakeHost &h) { h.SetHmdFloatProperty(vr::Prop_UserIpdMeters_Float, 0.0f); },
         "IPD: No initial IPD available from HMD container (err=0)\n"},
        {"negative", [](FakeHost &h) { h.SetHmdFloatProperty(vr::Prop_UserIpdMeters_Float, -0.06f); },
         "IPD: No initial IPD available from HMD container (err=0)\n"},
    };
    for (const InitCase &c : cases) {
        ExpectInitLine(c);
    }
}

TEST(DriverProviderTest, InterfaceVersionsAndStandby) {
    DriverHarness driver;
    ASSERT_TRUE(driver.Loaded()) << driver.LoadError();
    // Init is not called in this test, so the version list and the standby calls must work on a
    // provider that has no host services yet.
    const char *const *versions = driver.Provider()->GetInterfaceVersions();
    const char *expected[] = {"IVRSettings_003",
                              "ITrackedDeviceServerDriver_005",
                              "IVRDisplayComponent_003",
                              "IVRDriverDirectModeComponent_009",
                              "IVRCameraComponent_003",
                              "IServerTrackedDeviceProvider_004",
                              "IVRWatchdogProvider_001",
                              "IVRVirtualDisplay_002",
                              "IVRDriverManager_001",
                              "IVRResources_001",
                              "IVRCompositorPluginProvider_001",
                              "IVRIPCResourceManagerClient_001"};
    for (size_t i = 0; i < 12; ++i) {
        // Asserting first ends the test at a list that is too short, instead of reading on past
        // its terminator.
        ASSERT_NE(versions[i], nullptr);
        EXPECT_STREQ(versions[i], expected[i]);
    }
    // The list carries no count; a null pointer after the twelve names marks its end.
    EXPECT_EQ(versions[12], nullptr);
    EXPECT_FALSE(driver.Provider()->ShouldBlockStandbyMode());
    driver.Provider()->EnterStandby();
    driver.Provider()->LeaveStandby();
    EXPECT_TRUE(driver.host.LogLines().empty());
}

TEST(DriverCleanupTest, LogIsDetachedAfterCleanupAndInitCanRunAgain) {
    DriverHarness driver;
    ASSERT_TRUE(driver.Loaded()) << driver.LoadError();
    // The HMD appears only on the frame after Cleanup, so that frame has a line it would log.
    driver.host.SetHmdAppearsAtFrame(6);
    ASSERT_EQ(driver.Init(), vr::VRInitError_None);
    driver.RunFrames(5);
    driver.Cleanup();
    // Counted after Cleanup, so the lines Cleanup writes are included and the sixth frame, on
    // which the HMD appears, must add nothing.
    size_t lines = driver.host.LogLines().size();
    driver.RunFrame();
    EXPECT_EQ(driver.host.LogLines().size(), lines);
    ASSERT_EQ(driver.Init(), vr::VRInitError_None);
    EXPECT_GT(driver.host.LogLines().size(), lines);
    driver.Cleanup();
}

TEST(DriverFrameTest, PresenceComponentWaitsForALateInputInterface) {
    DriverHarness driver;
    ASSERT_TRUE(driver.Loaded()) << driver.LoadError();
    driver.host.RemoveInterface("IVRDriverInput_003");
    ASSERT_EQ(driver.Init(), vr::VRInitError_None);
    driver.RunFrames(3);
    EXPECT_TRUE(driver.host.components.empty());
    // A missing input interface is a reason to wait, not a failure, so the frames must not report
    // one.
    EXPECT_FALSE(driver.host.HasLogLine("CreateBooleanComponent failed"));
    driver.host.RestoreInterface("IVRDriverInput_003");
    // The earlier failed lookup must not be remembered, or the restored interface would go
    // unnoticed. Two frames run, but the component is created and logged once.
    driver.RunFrames(2);
    ASSERT_EQ(driver.host.components.size(), 1u);
    EXPECT_EQ(driver.host.components[0].path, "/proximity");
    EXPECT_EQ(driver.host.CountLogLines("Proximity: Created /proximity component on HMD (handle="), 1u);
    driver.Cleanup();
}

TEST(DriverCleanupTest, UnloadWithoutCleanupLeavesTheProcessRunning) {
    // The test build, so that a simulated sensor is open and its reader thread runs at unload.
    DriverHarness first("driver_OrvaneProximity_test");
    ASSERT_TRUE(first.Loaded()) << first.LoadError();
    ASSERT_EQ(first.Init(), vr::VRInitError_None);
    // This line comes from the reader thread, so seeing it proves that the thread is running and
    // the sensor is open before the library goes away.
    ASSERT_TRUE(first.host.WaitForLog("HID: Device opened/reconnected\n", kEventWait));
    first.RunFrames(3);
    // The host unloads the library without Cleanup; its own services stay up, as a real host's do.
    first.UnloadLibrary();

    // Still here, and a fresh load works.
    DriverHarness again("driver_OrvaneProximity_test");
    ASSERT_TRUE(again.Loaded()) << again.LoadError();
    ASSERT_EQ(again.Init(), vr::VRInitError_None);
    again.Cleanup();
}

} // namespace
} // namespace orvane::test
