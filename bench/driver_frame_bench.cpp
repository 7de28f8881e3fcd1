// The cost of one RunFrame of the shipped driver with nothing attached.
#include <benchmark/benchmark.h>

#include "tests/host/driver_harness.h"
#include "tests/support/allocation_counter.h"

namespace {

void BM_RunFrameIdleDriver(benchmark::State &state) {
    orvane::test::DriverHarness driver;
    if (!driver.Loaded() || driver.Init() != vr::VRInitError_None) {
        state.SkipWithError("driver did not load");
        return;
    }
    // These ten frames take the driver through its one-shot work, such as attaching the presence
    // component, so that it is not counted.
    driver.RunFrames(10);
    uint64_t before = orvane::test::AllocationCount();
    for (auto _ : state) {
        driver.Provider()->RunFrame();
    }
    // The difference is taken before Cleanup, so allocations made during shutdown are not charged
    // to the frames.
    state.counters["allocs_per_frame"] =
        static_cast<double>(orvane::test::AllocationCount() - before) / static_cast<double>(state.iterations());
    driver.Cleanup();
}
BENCHMARK(BM_RunFrameIdleDriver);

} // namespace
