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
    uint64_t beforeOnThread = test::ThreadAllocationCount();
    for (auto _ : state) {
        driver.Provider()->RunFrame();
    }
    // The whole process, the driver's worker threads included, and the host's frame thread alone;
    // both taken before the counters themselves allocate.
    double all = static_cast<double>(test::AllocationCount() - before);
    double onThread = static_cast<double>(test::ThreadAllocationCount() - beforeOnThread);
    double frames = static_cast<double>(state.iterations());
    state.counters["allocs_per_frame"] = all / frames;
    state.counters["frame_thread_allocs"] = onThread / frames;
}

} // namespace orvane::bench
