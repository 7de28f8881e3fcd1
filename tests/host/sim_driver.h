// The test driver with the simulated sensor on virtual time, loaded and released in the order the
// sensor's reader thread needs.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim/driver_harness.h"
#include "sim/sim_sensor.h"

namespace orvane::test {

// Loads the test driver and resets the sensor, parked on virtual time.
inline void LoadSimDriver(std::unique_ptr<DriverHarness> &driver, sim::SimSensor *&sim) {
    driver = std::make_unique<DriverHarness>("driver_OrvaneProximity_test");
    ASSERT_TRUE(driver->Loaded()) << driver->LoadError();
    sim = sim::LoadSimSensor();
    ASSERT_NE(sim, nullptr);
    sim->Reset();
    sim->UseVirtualTime();
}

// Lets virtual time run so the reader can stop, unloads the driver, then resets the sensor.
inline void ReleaseSimDriver(std::unique_ptr<DriverHarness> &driver, sim::SimSensor *sim) {
    if (sim != nullptr) {
        sim->RunFree();
    }
    driver.reset();
    if (sim != nullptr) {
        sim->Reset();
    }
}

} // namespace orvane::test
