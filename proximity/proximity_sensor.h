// The driver's side of the proximity sensor's HID link: the device handle, the reader
// thread that opens, reads and reopens it, the flash calibration and the detector.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "proximity/presence_detector.h"
#include "proximity/sensor_calibration.h"
#include "proximity/sensor_clock.h"

struct hid_device_;

namespace orvane {

enum class HidLinkState : uint32_t { not_connected = 0, open = 1, reconnecting = 2 };

class ProximitySensor {
public:
    ProximitySensor(int32_t windowLength, bool verbose, SensorClock &clock = SteadySensorClock());
    ~ProximitySensor();
    ProximitySensor(const ProximitySensor &) = delete;
    ProximitySensor &operator=(const ProximitySensor &) = delete;

    // Throws std::system_error when the thread cannot be created.
    void Start(uint16_t vendorId, uint16_t productId, uint16_t rateMs);
    // Throws std::system_error (resource_deadlock_would_occur) from the reader thread itself.
    void Stop();

    HidLinkState GetLinkState() const { return linkState.load(std::memory_order_acquire); }
    uint16_t GetRawProx() const { return rawProx.load(std::memory_order_relaxed); }
    bool IsPersonDetected() const { return detector.IsPersonDetected(); }
    ProximityStatus GetStatus() const { return detector.GetStatus(); }
    SensorCalibration GetCalibration() const;
    // Whether the flash named the headset: one load, so that a frame waiting for it takes no lock.
    bool HasHmdSerial() const { return hmdSerialKnown.load(std::memory_order_acquire); }
    std::string GetTrackingSerial() const;

private:
    void ReaderThread(uint16_t vendorId, uint16_t productId, uint16_t rateMs);
    void OpenSequence(uint16_t rateMs);
    void ReadUserSignature();
    bool ReadSignatureImage(uint8_t (&image)[kSignatureSize]);
    void SendRateCommand(uint16_t rateMs);
    bool SendCommand(uint8_t code, const uint8_t *args, size_t argLength);
    // The absent-device cadence: 100 waits of 50 ms; false when the stop flag ended it.
    bool WaitBeforeReopen();
    // True when a measurement reached the detector; clears the handle when the device is lost.
    bool ReadMeasurement();

    hid_device_ *device = nullptr;
    std::thread reader;
    std::atomic<bool> stopRequested{false};
    std::atomic<uint16_t> rawProx{0};
    std::atomic<HidLinkState> linkState{HidLinkState::not_connected};
    SensorCalibration calibration;
    mutable std::mutex calibrationMutex;
    std::atomic<bool> hmdSerialKnown{false};
    bool verbose;
    PresenceDetector detector;
    SensorClock &clock;
};

} // namespace orvane
