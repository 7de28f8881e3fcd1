// How long the simulators wait for what must happen before they call it missing (the tests' own
// waits are this one too). Generous on purpose: a loaded machine, and Wine on one, can take seconds
// over what takes microseconds on an idle one, and a wait that is met ends at once.
#pragma once

#include <chrono>

namespace orvane::sim {

inline constexpr std::chrono::milliseconds kSimWait{30000};
// The same, for calls that take their wait in milliseconds.
inline constexpr int kSimWaitMs = static_cast<int>(kSimWait.count());

} // namespace orvane::sim
