// How long a test waits for something that must happen before it calls it missing. Generous on
// purpose: a loaded machine, and Wine on one, can take seconds over what takes microseconds on an
// idle one, and a wait that is met ends at once. A test never rests its verdict on how fast
// something happened; speed is for the benchmarks. The simulators wait as long (sim/sim_wait.h).
#pragma once

#include <chrono>

#include "sim/sim_wait.h"

namespace orvane::test {

inline constexpr std::chrono::milliseconds kEventWait = sim::kSimWait;
// The same, for calls that take their wait in milliseconds.
inline constexpr int kEventWaitMs = sim::kSimWaitMs;

} // namespace orvane::test
