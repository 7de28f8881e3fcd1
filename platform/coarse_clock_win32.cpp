#include "platform/coarse_clock.h"

#include <windows.h>

namespace orvane::platform {

int64_t CoarseMilliseconds() {
    // The tick count is kept by the system at each timer interrupt: reading it is one memory read.
    return static_cast<int64_t>(GetTickCount64());
}

} // namespace orvane::platform
