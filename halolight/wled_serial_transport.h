// The LED board over its USB serial port: WLED JSON state lines and Adalight pixel frames.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "halolight/led_transport.h"
#include "platform/serial_port.h"

namespace orvane::halolight {

class WledSerialTransport : public ILedTransport {
public:
    static constexpr int32_t kMaxLeds = 10;
    static constexpr size_t kMaxFrameBytes = 6 + 3 * kMaxLeds;
    static constexpr unsigned kWriteTimeoutMs = 100;

    // `deviceDirectory` is prefixed to the port name to form the device path.
    explicit WledSerialTransport(std::string deviceDirectory = platform::SerialDefaultDeviceDirectory());
    ~WledSerialTransport() override;

    bool Open(const char *target) override;
    void Close() override;
    bool IsOpen() const override { return open_.load(); }
    bool SendFrame(const uint8_t *pixels, int32_t count) override;
    bool SetBrightness(uint8_t value) override;
    bool SetPower(bool on) override;
    Check CheckBoard(bool on, int brightness) override;
    uint32_t LastError() const override { return lastError_.load(); }

    // Adalight frame of `count` (1..10) LEDs into `out`; returns its length.
    static size_t BuildFrame(const uint8_t *pixels, int32_t count, uint8_t *out);

private:
    bool Write(const uint8_t *data, size_t length);

    platform::SerialPort port_;
    std::atomic<bool> open_{false};
    std::atomic<uint32_t> lastError_{0};
    std::string deviceDirectory_;
};

} // namespace orvane::halolight
