// One RunFrame of the test driver while its reader thread reads the simulated sensor.
#include <benchmark/benchmark.h>

#include "tests/host/driver_harness.h"
#include "tests/sim/sim_sensor.h"
#include "tests/support/allocation_counter.h"

namespace {

void BM_RunFrameWithRunningSensor(benchmark::State &state) {
    orvane::sim::SimSensor *sim = orvane::sim::LoadSimSensor();
    orvane::test::DriverHarness driver("driver_OrvaneProximity_test");
    if (sim == nullptr || !driver.Loaded()) {
        state.SkipWithError("test driver or simulated sensor missing");
        return;
    }
    sim->Reset();
    sim->SetFlash(orvane::sim::FlashImage().Text(0x08, "OV2-0001").Bytes());
    // Alternating readings keep the detector changing its mind while frames run.
    sim->SetValueCurve([](uint64_t t) { return static_cast<uint16_t>((t / 500) % 2 == 0 ? 3000 : 0); });
    driver.host.SetSetting("report_rate_ms", int32_t{50});
    if (driver.Init() != vr::VRInitError_None) {
        state.SkipWithError("Init failed");
        return;
    }
    driver.RunFrames(10);
    uint64_t before = orvane::test::AllocationCount();
    for (auto _ : state) {
        driver.Provider()->RunFrame();
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(orvane::test::AllocationCount() - before) / static_cast<double>(state.iterations());
    driver.Cleanup();
    sim->Reset();
}
BENCHMARK(BM_RunFrameWithRunningSensor);

} // namespace
