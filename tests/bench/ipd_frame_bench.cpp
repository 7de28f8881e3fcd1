// RunFrame of the shipped driver while it follows a stored "ipd_mm" and polls the host's events:
// the IPD steps' steady-state cost.
#include <benchmark/benchmark.h>

#include "tests/bench/frame_bench_support.h"

namespace {

void BM_RunFrameFollowingIpdSetting(benchmark::State &state) {
    orvane::bench::LeanDriver driver;
    driver.host.SetHmdFloatProperty(vr::Prop_UserIpdMeters_Float, 0.0635f);
    driver.host.SetSetting("ipd_mm", 63.5f);
    if (!driver.Loaded() || driver.Init() != vr::VRInitError_None) {
        state.SkipWithError("driver did not load");
        return;
    }
    orvane::bench::MeasureRunFrame(state, driver);
    driver.Cleanup();
}
BENCHMARK(BM_RunFrameFollowingIpdSetting);

} // namespace
