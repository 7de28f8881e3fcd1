// Presence end to end: the test driver with the simulated sensor, through the fake host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "control/control_pipe.h"
#include "platform/control_client.h"
#include "sim/driver_harness.h"
#include "tests/host/sim_driver.h"
#include "sim/sim_sensor.h"
#include "tests/support/allocation_counter.h"

namespace orvane::test {
namespace {

using sim::FlashImage;
using sim::SimSensor;

// Separates the two clocks of the driver: Reading moves the sensor's virtual time, RunFrame the
// host's frames. A test can thus place a measurement exactly between two frames and count what the
// next frame publishes.
class PresencePublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoadSimDriver(driver, sim));
        // 0x0B is the detection threshold. Against 1000, the readings used here are clear cases:
        // 3000 is present and 0 is absent.
        sim->SetFlash(FlashImage().U16(0x0B, 1000).Text(0x08, "OV2-0100").Bytes());
        driver->host.SetSetting("report_rate_ms", int32_t{50});
        // With a window of one, the average equals the latest reading and a single measurement can
        // flip the detector.
        driver->host.SetSetting("moving_avg_length", int32_t{1});
    }
    void TearDown() override { ReleaseSimDriver(driver, sim); }
    void Init() {
        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        // Advancing by 0 moves no time; it only confirms that the reader has reached its wait.
        // Without this, a later Reading could advance the clock before the reader is there to
        // notice.
        ASSERT_TRUE(sim->AdvanceBy(0)) << "reader thread not waiting on the sensor";
    }
    // One measurement of this value reaches the detector (window length 1).
    void Reading(uint16_t value) {
        // The value is set before the clock moves, because the 50 ms step, one report interval, is
        // what lets the reader fetch it.
        sim->SetValue(value);
        sim->AdvanceBy(50);
    }
    size_t Count(const std::string &text) { return driver->host.CountLogLines(text); }

    std::unique_ptr<DriverHarness> driver;
    SimSensor *sim = nullptr;
};

// Checks that publishing follows changes, not frames: 100 frames after one reading give one
// update, and the drop to 0 gives the second.
TEST_F(PresencePublishTest, OneUpdatePerChangeThroughTheComponent) {
    Init();
    EXPECT_EQ(Count("HID: Starting reader thread (rate=50ms)\n"), 1u);
    driver->RunFrame();
    ASSERT_EQ(driver->host.ComponentsNamed("/proximity").size(), 1u);
    EXPECT_EQ(driver->host.ComponentsNamed("/proximity")[0].path, "/proximity");
    EXPECT_EQ(Count("Proximity: Created /proximity component on HMD (handle=" +
                    std::to_string(driver->host.ComponentsNamed("/proximity")[0].handle) + ")\n"),
              1u);

    Reading(3000);
    driver->RunFrames(100);
    ASSERT_EQ(driver->host.booleanUpdates.size(), 1u);
    EXPECT_TRUE(driver->host.booleanUpdates[0].value);
    EXPECT_EQ(driver->host.booleanUpdates[0].handle, driver->host.ComponentsNamed("/proximity")[0].handle);
    EXPECT_EQ(driver->host.booleanUpdates[0].timeOffset, 0.0);
    EXPECT_EQ(Count("Proximity: UpdateBooleanComponent(true) = 0\n"), 1u);

    Reading(0);
    driver->RunFrames(3);
    ASSERT_EQ(driver->host.booleanUpdates.size(), 2u);
    EXPECT_FALSE(driver->host.booleanUpdates[1].value);
    EXPECT_TRUE(driver->host.WritesOf(vr::Prop_ContainsProximitySensor_Bool).empty())
        << "no fallback while the component exists";
    // Per-frame detector lines belong to verbose logging, which this test leaves off.
    EXPECT_EQ(Count("Prox: "), 0u);

    // The reader may be waiting on virtual time, which nobody advances during Cleanup; letting the
    // clock run free allows it to stop.
    sim->RunFree();
    driver->Cleanup();
    EXPECT_EQ(Count("HID: Device closed\n"), 1u);
    EXPECT_EQ(sim->ExitCalls(), 1);
    EXPECT_FALSE(sim->IsOpen());
}

// Two phases in one run. Until the headset exists, presence goes out as a property write; from
// frame 10 the component takes over, and only later changes go through it.
TEST_F(PresencePublishTest, FallbackBeforeTheHmdThenComponentFromFrameTen) {
    driver->host.SetHmdAppearsAtFrame(10);
    driver->host.SetUpdateBooleanResult(vr::VRInputError_InvalidHandle);
    Init();
    Reading(3000);
    driver->RunFrames(9);
    EXPECT_TRUE(driver->host.ComponentsNamed("/proximity").empty());
    // Nine frames but a single write: the fallback, too, reports only changes.
    ASSERT_EQ(driver->host.WritesOf(vr::Prop_ContainsProximitySensor_Bool).size(), 1u);
    const PropertyWriteRecord w = driver->host.WritesOf(vr::Prop_ContainsProximitySensor_Bool)[0];
    EXPECT_EQ(w.prop, vr::Prop_ContainsProximitySensor_Bool);
    EXPECT_EQ(w.tag, vr::k_unBoolPropertyTag);
    EXPECT_EQ(w.writeType, vr::PropertyWrite_Set);
    EXPECT_EQ(w.bytes, std::vector<uint8_t>{1});
    EXPECT_EQ(Count("Proximity: SetBoolProperty fallback (true)\n"), 1u);

    driver->RunFrame(); // frame 10
    ASSERT_EQ(driver->host.ComponentsNamed("/proximity").size(), 1u);
    EXPECT_TRUE(driver->host.booleanUpdates.empty()) << "the earlier value is not sent again";
    // The detector was present, so 0 is a change and goes to the new component. The host answers
    // with InvalidHandle, the 3 in the log line below.
    Reading(0);
    driver->RunFrame();
    ASSERT_EQ(driver->host.booleanUpdates.size(), 1u);
    EXPECT_FALSE(driver->host.booleanUpdates[0].value);
    // A failed send is logged and not repeated.
    EXPECT_EQ(Count("Proximity: UpdateBooleanComponent(false) = 3\n"), 1u);
    // The value counts as sent even though the host refused it, so frames without a new change add
    // no update.
    driver->RunFrames(5);
    EXPECT_EQ(driver->host.booleanUpdates.size(), 1u);
}

// The 6 in the log is MaxCapacityReached. One refusal settles the matter for the run: later
// changes go out as property writes and no boolean update is sent.
TEST_F(PresencePublishTest, FailedComponentCreationUsesThePropertyForTheRun) {
    driver->host.SetCreateComponentResult("/proximity", vr::VRInputError_MaxCapacityReached);
    Init();
    driver->RunFrames(2);
    EXPECT_EQ(Count("Proximity: CreateBooleanComponent failed (err=6), using property fallback\n"), 1u);
    // The fake host lists the refused attempt as well, so one entry after two frames means one
    // try.
    EXPECT_EQ(driver->host.ComponentsNamed("/proximity").size(), 1u) << "not tried again";
    // Each value flips the detector, so three readings must give three writes: true, false, true.
    for (uint16_t value : {3000, 0, 3000}) {
        Reading(value);
        driver->RunFrame();
    }
    ASSERT_EQ(driver->host.WritesOf(vr::Prop_ContainsProximitySensor_Bool).size(), 3u);
    EXPECT_TRUE(driver->host.WritesOf(vr::Prop_ContainsProximitySensor_Bool)[0].BoolValue());
    EXPECT_FALSE(driver->host.WritesOf(vr::Prop_ContainsProximitySensor_Bool)[1].BoolValue());
    EXPECT_TRUE(driver->host.WritesOf(vr::Prop_ContainsProximitySensor_Bool)[2].BoolValue());
    EXPECT_EQ(Count("Proximity: SetBoolProperty fallback (false)\n"), 1u);
    EXPECT_TRUE(driver->host.booleanUpdates.empty());
}

struct ModelCase {
    const char *serial;
    const char *model;
};

// One process per case: a Windows host keeps the driver module (and its provider) loaded.
class HeadsetModelTest : public PresencePublishTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(HeadsetModelTest, FromTheSerialInFlash) {
    const ModelCase &c = GetParam();
    // Replaces the flash from SetUp, and does so before Init, since the reader starts there.
    sim->SetFlash(FlashImage().Text(0x08, c.serial).Bytes());
    Init();
    driver->RunFrames(3);
    EXPECT_EQ(Count(std::string("HMD Serial: ") + c.serial + " -> " + c.model + "\n"), 1u);
    // Still one line after three frames: the model is logged once, not per frame.
    EXPECT_EQ(Count("HMD Serial: "), 1u);
    EXPECT_EQ(Count("HID: tracking_serial"), 0u);
}

// Only a serial beginning with upper-case OV1 gives the first model. Lower case, another number
// and a serial too short to hold the prefix all fall to Orvane 2.
INSTANTIATE_TEST_SUITE_P(Serials, HeadsetModelTest,
                         ::testing::Values(ModelCase{"OV1-0001", "Orvane 1 (IPD disabled)"},
                                           ModelCase{"ov1-0001", "Orvane 2 (IPD enabled)"},
                                           ModelCase{"OV2-0100", "Orvane 2 (IPD enabled)"},
                                           ModelCase{"OV", "Orvane 2 (IPD enabled)"}));

TEST_F(PresencePublishTest, NoSerialNoModelLine) {
    sim->SetFlash({});
    Init();
    driver->RunFrames(5);
    EXPECT_EQ(Count("HMD Serial: "), 0u);
}

// Four frames give four detector lines, though the one reading gives a single raw line; samples
// counts readings, so it stays 1.
TEST_F(PresencePublishTest, VerboseWritesOneProxLinePerFrame) {
    driver->host.SetSetting("log_verbosity", int32_t{1});
    Init();
    Reading(3000);
    driver->RunFrames(4);
    EXPECT_EQ(Count("Prox: avg=3000 thresh=1000 detected=true samples=1\n"), 4u);
    EXPECT_EQ(Count("HID: raw_prox=3000\n"), 1u);
}

// A missing sensor library must not take the driver down: Init still succeeds and the control pipe
// is created, but no reader starts and no open is tried. The exit call is made once even though
// init failed.
TEST_F(PresencePublishTest, HidInitFailureMeansNoSensorAndNoPresence) {
    sim->SetInitResult(-1);
    ASSERT_EQ(driver->Init(), vr::VRInitError_None);
    EXPECT_EQ(Count("HID: hid_init() failed\n"), 1u);
    EXPECT_EQ(Count("HID: Starting reader thread"), 0u);
    EXPECT_EQ(Count("Pipe: Created "), 1u);
    EXPECT_EQ(Count("Orvane Proximity driver initialized successfully\n"), 1u);
    driver->RunFrames(5);
    EXPECT_TRUE(driver->host.booleanUpdates.empty());
    EXPECT_TRUE(sim->OpenAttemptTimes().empty());
    driver->Cleanup();
    EXPECT_EQ(sim->ExitCalls(), 1);
}

TEST_F(PresencePublishTest, SteadyStateFrameAllocatesNothing) {
    if (!AllocationsInLoadedLibrariesAreCounted()) {
        GTEST_SKIP() << "allocations inside a Windows DLL are not visible to the counter";
    }
    // Quiet: a logged line is stored by the fake host, which allocates on the host's side.
    Init();
    Reading(3000);
    // Lets the one-time work, creating the component and sending the first update, happen before
    // counting starts.
    driver->RunFrames(5);
    ASSERT_EQ(driver->host.booleanUpdates.size(), 1u);
    vr::IServerTrackedDeviceProvider *provider = driver->Provider();
    driver->host.recordSettingReads = false; // the record itself would allocate
    uint64_t before = AllocationCount();
    // Calls the provider directly, so the harness's own work around a frame stays out of the
    // count.
    for (int i = 0; i < 1000; ++i) {
        provider->RunFrame();
    }
    EXPECT_EQ(AllocationCount() - before, 0u) << "no control client";

    // The same with a control client connected that sends nothing.
    platform::ControlClient client;
    unsigned long error = 0;
    ASSERT_EQ(client.Connect(kControlPipeName, error), platform::ClientConnect::connected);
    driver->RunFrames(5);
    // Counted afresh, because connecting and accepting the client may allocate; the five frames
    // above give the driver time to take it in.
    before = AllocationCount();
    for (int i = 0; i < 1000; ++i) {
        provider->RunFrame();
    }
    EXPECT_EQ(AllocationCount() - before, 0u) << "a silent control client";
}

TEST(ShippedDriverTest, LoadsAndRunsWithoutASensor) {
    SimSensor *sim = sim::LoadSimSensor();
    ASSERT_NE(sim, nullptr);
    sim->Reset();
    int simInits = sim->InitCalls();
    DriverHarness driver("driver_OrvaneProximity");
    ASSERT_TRUE(driver.Loaded()) << driver.LoadError();
    ASSERT_EQ(driver.Init(), vr::VRInitError_None);
    EXPECT_EQ(sim->InitCalls(), simInits) << "the shipped library uses the real hidapi";
    driver.RunFrames(20);
    EXPECT_TRUE(driver.host.booleanUpdates.empty());
    EXPECT_TRUE(driver.host.WritesOf(vr::Prop_ContainsProximitySensor_Bool).empty());
    // How promptly Stop ends the absent-device wait is tested on virtual time with the simulated
    // sensor; here the real clock runs, so the figure is only reported.
    auto start = std::chrono::steady_clock::now();
    driver.Cleanup();
    std::printf("Cleanup with no device: %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(driver.host.CountLogLines("HID: Device opened"), 0u);
}

} // namespace
} // namespace orvane::test
