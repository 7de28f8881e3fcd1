// The simulated sensor unplugged and plugged back in, over and over, under the running driver:
// every replug is found (with the flash read again), "status" tells the link state right in
// between, frames stay short, and nothing is left over after Cleanup.
#include <gtest/gtest.h>

#include <string>

#include "proximity/proximity_sensor.h"
#include "proximity/sensor_usb_ids.h"
#include "sim/sim_sensor.h"
#include "tests/soak/soak_driver.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/event_wait.h"

namespace orvane::soak {
namespace {

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

struct SensorFigures {
    FrameClock frames;
    int wrongReplies = 0;
    int reopens = 0;
};

void RunCycles(int cycles, SensorFigures &figures) {
    sim::SimSensor &sim = sim::SimSensor::Instance();
    sim.Reset();
    sim.SetFlash(sim::FlashImage().U16(0x0B, 1600).U16(0x0C, 80).Text(0x08, "OV2-0100").Bytes());
    sim.SetValue(4000);
    auto driver = std::make_unique<SoakDriver>();
    driver->host.SetSetting("report_rate_ms", int32_t{50});
    ASSERT_EQ(driver->Init(), vr::VRInitError_None);
    // The provider's sensor again, on the simulated sensor's clock: its 5 s wait for an absent
    // sensor then costs no real time.
    ASSERT_NE(driver->provider.proximity.sensor, nullptr);
    driver->provider.proximity.sensor->Stop();
    sim.Reset();
    sim.UseVirtualTime();
    sim.SetFlash(sim::FlashImage().U16(0x0B, 1600).U16(0x0C, 80).Text(0x08, "OV2-0100").Bytes());
    sim.SetValue(4000);
    driver->provider.proximity.sensor = std::make_unique<ProximitySensor>(8, false, sim);
    driver->provider.proximity.sensor->Start(kSensorVendorId, kSensorProductId, 50);
    // Declared after the driver, so an early failure frees the clock before the reader is joined.
    struct FreeClock {
        sim::SimSensor &sim;
        ~FreeClock() { sim.RunFree(); }
    } freeClock{sim};
    ASSERT_TRUE(sim.AdvanceBy(0)) << "reader thread not waiting on the sensor";
    const size_t opensLogged = driver->host.CountLogLines("HID: Device opened/reconnected");

    int &wrongReplies = figures.wrongReplies;
    size_t reopensLogged = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_TRUE(sim.AdvanceBy(100));
        reopensLogged += driver->host.CountLogLines("HID: Device opened/reconnected");
        driver->ForgetRecords();
        driver->Frames(3);
        std::string status = driver->Exchange("status");
        bool right = Contains(status, " hid=open ") && Contains(status, " thresh=1600 hyst=80 ");
        wrongReplies += !right;
        EXPECT_TRUE(right) << status;

        sim.Unplug();
        // Waiting again on the sensor's clock, the reader has seen the unplug through: it logs the
        // loss before it marks the link, so the log line alone would not do for "status" below.
        ASSERT_TRUE(sim.AdvanceBy(0)) << "reader thread not waiting after the unplug";
        ASSERT_TRUE(driver->host.WaitForLog("HID: Device disconnected", test::kEventWait));
        driver->Frames(3);
        status = driver->Exchange("status");
        right = Contains(status, " hid=reconnecting ");
        wrongReplies += !right;
        EXPECT_TRUE(right) << status;
        const char *expected = cycle % 2 == 0 ? "OK proximity=true source=manual" : "OK source=algorithm";
        std::string forced = driver->Exchange(cycle % 2 == 0 ? "proximity on" : "proximity auto");
        wrongReplies += forced != expected;
        EXPECT_EQ(forced, expected);

        // The reader looks for the sensor again at its 5 s cadence.
        sim.Plug();
        ASSERT_TRUE(sim.AdvanceBy(5100));
        driver->Frames(3);
    }
    ASSERT_TRUE(sim.AdvanceBy(100));
    std::string status = driver->Exchange("status");
    EXPECT_TRUE(Contains(status, " hid=open ")) << status;
    figures.reopens = sim.Opens() - 1;
    EXPECT_EQ(figures.reopens, cycles);
    reopensLogged += driver->host.CountLogLines("HID: Device opened/reconnected");
    EXPECT_EQ(reopensLogged, opensLogged + cycles);

    sim.RunFree();
    driver->Cleanup();
    figures.frames = driver->frames;
}

TEST(SensorReplugSoak, EveryReplugIsFoundAndNothingLeaks) {
    const int cycles = SoakCount(100);
    SensorFigures figures;
    auto [before, after] = MeasuredRun(test::PrivateRuntimeDirectory(), 1, cycles, [&](int count) {
        figures = SensorFigures{};
        RunCycles(count, figures);
    });
    Summary("sensor_replug", cycles, figures.frames, before, after,
            "reopens=" + std::to_string(figures.reopens) + " wrong_replies=" + std::to_string(figures.wrongReplies));
    EXPECT_EQ(figures.wrongReplies, 0);
    EXPECT_TRUE(FramesWithinBudget(figures.frames));
    EXPECT_TRUE(SameResources(before, after));
}

} // namespace
} // namespace orvane::soak
