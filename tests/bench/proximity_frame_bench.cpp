// One RunFrame of the test driver while its reader thread reads the simulated sensor.
#include <benchmark/benchmark.h>

#include "tests/bench/frame_bench_support.h"

#include "sim/sim_sensor.h"

namespace {

void BM_RunFrameWithRunningSensor(benchmark::State &state) {
    orvane::sim::SimSensor *sim = orvane::sim::LoadSimSensor();
    orvane::bench::LeanDriver driver("driver_OrvaneProximity_test");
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
    orvane::bench::MeasureRunFrame(state, driver);
    driver.Cleanup();
    sim->Reset();
}
BENCHMARK(BM_RunFrameWithRunningSensor);

} // namespace
