// "status" from a running driver with a live (simulated) sensor: every field comes from its source.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "control/control_pipe.h"
#include "platform/control_client.h"
#include "sim/driver_harness.h"
#include "sim/sim_sensor.h"
#include "tests/support/control_test_endpoint.h"

namespace orvane::test {
namespace {

using platform::ClientConnect;
using platform::ClientReceive;
using platform::ControlClient;

TEST(StatusLineHostTest, LiveSensorFieldsComeFromFlashDetectorAndSettings) {
    PrivateRuntimeDirectory();
    sim::SimSensor *sim = sim::LoadSimSensor();
    ASSERT_NE(sim, nullptr);
    sim->Reset();
    sim->UseVirtualTime();
    sim->SetFlash(sim::FlashImage()
                      .U16(0x06, 7)
                      .U16(0x0B, 1600)
                      .U16(0x0C, 80)
                      .U16(0x0E, static_cast<uint16_t>(-20))
                      .Text(0x08, "OV2-0100")
                      .Bytes());
    auto driver = std::make_unique<DriverHarness>("driver_OrvaneProximity_test");
    // Declared after the driver, so an early failure frees the clock before the reader is joined.
    struct FreeClock {
        sim::SimSensor *sim;
        ~FreeClock() { sim->RunFree(); }
    } freeClock{sim};
    ASSERT_TRUE(driver->Loaded()) << driver->LoadError();
    driver->host.SetSetting("report_rate_ms", int32_t{50});
    // A window of two, so the average (2000) differs from the one reading (4000).
    driver->host.SetSetting("moving_avg_length", int32_t{2});
    driver->host.SetHmdFloatProperty(vr::Prop_UserIpdMeters_Float, 0.0635f);
    ASSERT_EQ(driver->Init(), vr::VRInitError_None);
    ASSERT_TRUE(sim->AdvanceBy(0)) << "reader thread not waiting on the sensor";
    sim->SetValue(4000);
    ASSERT_TRUE(sim->AdvanceBy(50));
    driver->RunFrame(); // publishes the detector's true
    ASSERT_EQ(driver->host.booleanUpdates.size(), 1u);

    // Presence forced off while the detector says present: "proximity" and "detected" differ.
    auto exchange = [&](const std::string &command) {
        ControlClient client;
        unsigned long error = 0;
        EXPECT_TRUE(PollUntil([&] { driver->RunFrame(); },
                              [&] { return client.Connect(kControlPipeName, error) == ClientConnect::connected; }));
        EXPECT_TRUE(client.Send(command.data(), command.size()));
        driver->RunFrame();
        std::string reply;
        EXPECT_EQ(client.Receive(reply, 0), ClientReceive::message);
        return reply;
    };
    EXPECT_EQ(exchange("proximity off"), "OK proximity=false source=manual");
    EXPECT_EQ(exchange("status"), "proximity=false hid=open source=manual prox_raw=4000 cal=7 thresh=1600 hyst=80 "
                                  "trim=-20 averaged_prox=2000 detected=true eff_thresh=1580 samples=1 "
                                  "report_rate_ms=50 log_verbosity=0 moving_avg_length=2 ipd=63.5mm "
                                  "lh_config=not_loaded");

    sim->RunFree();
    driver->Cleanup();
}

} // namespace
} // namespace orvane::test
