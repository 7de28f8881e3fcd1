// The measured part of every RunFrame benchmark: frames after a warm-up, with the heap
// allocations they made reported per frame.
#pragma once

#include <benchmark/benchmark.h>

#include "tests/host/driver_harness.h"
#include "tests/support/allocation_counter.h"

namespace orvane::bench {

inline void MeasureRunFrame(benchmark::State &state, test::DriverHarness &driver) {
    driver.host.recordSettingReads = false;
    driver.RunFrames(10);
    uint64_t before = test::AllocationCount();
    for (auto _ : state) {
        driver.Provider()->RunFrame();
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(test::AllocationCount() - before) / static_cast<double>(state.iterations());
}

} // namespace orvane::bench
