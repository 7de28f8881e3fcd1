#include "proximity/presence_detector.h"

#include <algorithm>

#include "host/log.h"

namespace orvane {

using host::LogMessage;

namespace {
constexpr int32_t kMaxWindow = 64;
}

PresenceDetector::PresenceDetector(int32_t length)
    : windowLength(std::clamp<int32_t>(length, 1, kMaxWindow)), window(new uint16_t[windowLength]()) {}

void PresenceDetector::Reset(const SensorCalibration &calibration) {
    hysteresis = calibration.proximity_hysteresis;
    int32_t sum = static_cast<int32_t>(calibration.proximity_threshold) + calibration.user_trim;
    // A sum past the 16-bit range saturates rather than wrapping to a tiny threshold.
    uint16_t threshold = static_cast<uint16_t>(std::clamp<int32_t>(sum, 0, 65535));
    std::fill(window.get(), window.get() + windowLength, uint16_t{0});
    writeIndex = 0;
    {
        // Stored with the counters so that a snapshot never pairs the old decision with them.
        std::lock_guard<std::mutex> guard(lock);
        detected.store(false, std::memory_order_release);
        effThresh = threshold;
        averagedProx = 0;
        samples = 0;
    }
    LogMessage("Proximity: Algorithm reset (cal=%u, thresh=%u, hyst=%u, trim=%d, eff_thresh=%u)\n",
               calibration.programmed_cal, calibration.proximity_threshold, calibration.proximity_hysteresis,
               calibration.user_trim, threshold);
}

void PresenceDetector::Update(uint16_t raw) {
    window[writeIndex] = raw;
    writeIndex = (writeIndex + 1) % windowLength;
    uint32_t sum = 0;
    for (int32_t i = 0; i < windowLength; ++i) {
        sum += window[i];
    }
    uint32_t avg = sum / static_cast<uint32_t>(windowLength);

    // effThresh is written only on this thread, so reading it here needs no lock.
    uint32_t e = effThresh;
    uint32_t h = hysteresis;
    bool was = detected.load(std::memory_order_relaxed);
    bool now = was;
    if (!was) {
        now = avg >= e + h;
    } else if (e >= h && avg <= e - h) {
        now = false;
    }
    {
        // The decision, the average and the count change together, so a snapshot taken at any
        // moment agrees with itself; IsPersonDetected still reads the decision without the lock.
        std::lock_guard<std::mutex> guard(lock);
        detected.store(now, std::memory_order_release);
        ++samples;
        averagedProx = avg;
    }
    if (now != was) {
        LogMessage("Proximity: person_detected changed to %s (avg=%u, thresh=%u)\n", now ? "true" : "false",
                   static_cast<unsigned>(avg), static_cast<unsigned>(e));
    }
}

ProximityStatus PresenceDetector::GetStatus() const {
    std::lock_guard<std::mutex> guard(lock);
    return ProximityStatus{averagedProx, detected.load(std::memory_order_acquire), effThresh, samples};
}

} // namespace orvane
