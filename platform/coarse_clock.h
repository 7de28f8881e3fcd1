// A monotonic clock in milliseconds that is cheap to read every frame: the system's tick-granular
// clock (a few milliseconds), which is all that second-long deadlines need.
#pragma once

#include <cstdint>

namespace orvane::platform {

int64_t CoarseMilliseconds();

} // namespace orvane::platform
