// The cost of one RunFrame of the shipped driver with nothing attached.
#include <benchmark/benchmark.h>

#include "tests/bench/frame_bench_support.h"

namespace {

void BM_RunFrameIdleDriver(benchmark::State &state) {
    orvane::bench::LeanDriver driver;
    if (!driver.Loaded() || driver.Init() != vr::VRInitError_None) {
        state.SkipWithError("driver did not load");
        return;
    }
    orvane::bench::MeasureRunFrame(state, driver);
    driver.Cleanup();
}
BENCHMARK(BM_RunFrameIdleDriver);

} // namespace
