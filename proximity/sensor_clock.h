// Monotonic time and waiting for the sensor's reader thread. The shipped driver uses the
// steady clock; a simulated sensor can supply its own so that timing is testable quickly.
#pragma once

#include <cstdint>

namespace orvane {

class SensorClock {
public:
    virtual ~SensorClock() = default;
    virtual uint64_t NowMs() = 0;
    // Returns once NowMs() has reached deadlineMs.
    virtual void SleepUntilMs(uint64_t deadlineMs) = 0;
    // Told by Stop once its flag is set, before it waits for the reader: a clock whose time is
    // driven from outside may then let it run on, knowing the reader's next wake sees the flag.
    virtual void StopRequested() {}
};

SensorClock &SteadySensorClock();

} // namespace orvane
