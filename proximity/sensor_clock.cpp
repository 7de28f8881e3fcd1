/*
 * Supplies the sensor clock from std::chrono::steady_clock. Both methods count milliseconds from
 * the same epoch, so a deadline can be built by adding to NowMs.
 */
#include "proximity/sensor_clock.h"

#include <chrono>
#include <thread>

namespace orvane {

namespace {

class SteadyClock final : public SensorClock {
public:
    uint64_t NowMs() override {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    void SleepUntilMs(uint64_t deadlineMs) override {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadlineMs)));
    }
};

} // namespace

SensorClock &SteadySensorClock() {
    // Built on first use, once even when several threads call together.
    static SteadyClock clock;
    return clock;
}

} // namespace orvane
