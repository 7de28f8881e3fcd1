// The detector's per-reading cost at the default and the largest window.
#include <benchmark/benchmark.h>

#include "proximity/presence_detector.h"
#include "tests/support/allocation_counter.h"

namespace {

void BM_PresenceDetectorUpdate(benchmark::State &state) {
    orvane::PresenceDetector detector(static_cast<int32_t>(state.range(0)));
    orvane::SensorCalibration calibration;
    detector.Reset(calibration);
    uint16_t value = 0;
    // Read after the detector is built and reset, so that only allocations made from the loop on
    // are counted.
    uint64_t before = orvane::test::AllocationCount();
    for (auto _ : state) {
        detector.Update(value);
        // Steps through the 16-bit range and wraps: 1771 steps reach 65527, and the next gives 28.
        value = static_cast<uint16_t>(value + 37);
        benchmark::DoNotOptimize(detector.IsPersonDetected());
    }
    state.counters["allocs_per_update"] =
        static_cast<double>(orvane::test::AllocationCount() - before) / static_cast<double>(state.iterations());
}
// The argument is the window size handed to the constructor.
BENCHMARK(BM_PresenceDetectorUpdate)->Arg(8)->Arg(64);

} // namespace
