// Moving-average presence decision with hysteresis, fed by the sensor's reader thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "proximity/sensor_calibration.h"

namespace orvane {

struct ProximityStatus {
    uint32_t averaged_prox;
    bool detected;
    uint16_t eff_thresh;
    uint32_t samples;
};

class PresenceDetector {
public:
    // windowLength must lie in 1..64; values outside are clamped so the window is never empty.
    explicit PresenceDetector(int32_t windowLength);
    PresenceDetector(const PresenceDetector &) = delete;
    PresenceDetector &operator=(const PresenceDetector &) = delete;

    // Reader thread only.
    void Reset(const SensorCalibration &calibration);
    void Update(uint16_t raw);

    // Any thread.
    bool IsPersonDetected() const { return detected.load(std::memory_order_acquire); }
    ProximityStatus GetStatus() const;

private:
    int32_t windowLength;
    uint16_t effThresh = 0;
    uint16_t hysteresis = 100;
    std::unique_ptr<uint16_t[]> window;
    int32_t writeIndex = 0;
    std::atomic<bool> detected{false};
    mutable std::mutex lock;
    uint32_t averagedProx = 0;
    uint32_t samples = 0;
};

} // namespace orvane
