/*
 * Drives the LED board through one serial port, with pixel frames and JSON lines sharing the same
 * byte stream. The public senders all go through Write, which needs a successful Open first and
 * records the outcome in lastError_. A failed or short write closes the port, so later sends are
 * refused until Open is called again.
 */
#include "halolight/wled_serial_transport.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/transport_errors.h"

namespace orvane::halolight {

namespace {
constexpr auto kSettleTime = std::chrono::milliseconds(150);
constexpr auto kRepeatGap = std::chrono::milliseconds(20);
} // namespace

WledSerialTransport::WledSerialTransport(std::string deviceDirectory) : deviceDirectory_(std::move(deviceDirectory)) {}

WledSerialTransport::~WledSerialTransport() {
    Close();
}

// Drops the current connection before the name is checked, so a rejected name also leaves the port
// closed. Success blocks the caller for kSettleTime.
bool WledSerialTransport::Open(const char *target) {
    Close();
    if (!platform::SerialPortNameValid(target)) {
        lastError_ = platform::kErrorInvalidName;
        return false;
    }
    uint32_t error = port_.Open(deviceDirectory_ + target);
    if (error != 0) {
        lastError_ = error;
        return false;
    }
    open_ = true;
    lastError_ = 0;
    // The board needs a moment after the port opens before it takes data.
    std::this_thread::sleep_for(kSettleTime);
    return true;
}

void WledSerialTransport::Close() {
    port_.Close();
    open_ = false;
}

// The header carries the count less one, high byte first, then a checksum over those two bytes.
// For 10 LEDs they are 0x00 and 0x09, the checksum is 0x5C, and the length is 36. `out` needs room
// for 6 + 3 * count bytes.
size_t WledSerialTransport::BuildFrame(const uint8_t *pixels, int32_t count, uint8_t *out) {
    uint32_t last = static_cast<uint32_t>(count - 1);
    out[0] = 'A';
    out[1] = 'd';
    out[2] = 'a';
    out[3] = static_cast<uint8_t>(last >> 8);
    out[4] = static_cast<uint8_t>(last & 0xFF);
    out[5] = static_cast<uint8_t>(out[3] ^ out[4] ^ 0x55);
    size_t bytes = 3 * static_cast<size_t>(count);
    for (size_t i = 0; i < bytes; ++i) {
        out[6 + i] = pixels[i];
    }
    return 6 + bytes;
}

bool WledSerialTransport::SendFrame(const uint8_t *pixels, int32_t count) {
    // The upper bound keeps BuildFrame inside the stack buffer. A refusal here leaves lastError_
    // as it was.
    if (pixels == nullptr || count < 1 || count > kMaxLeds) {
        return false;
    }
    uint8_t frame[kMaxFrameBytes];
    size_t length = BuildFrame(pixels, count, frame);
    // Sent twice: a frame that meets the board mid-boot or mid-parse is caught by the copy.
    if (!Write(frame, length)) {
        return false;
    }
    std::this_thread::sleep_for(kRepeatGap);
    return Write(frame, length);
}

bool WledSerialTransport::SetBrightness(uint8_t value) {
    // The longest line, for 255, takes 12 characters plus the terminator.
    char line[16];
    int length = std::snprintf(line, sizeof(line), "{\"bri\":%u}\n", static_cast<unsigned>(value));
    return Write(reinterpret_cast<const uint8_t *>(line), static_cast<size_t>(length));
}

bool WledSerialTransport::SetPower(bool on) {
    static const char kOn[] = "{\"on\":true}\n";
    static const char kOff[] = "{\"on\":false}\n";
    // The size less one keeps the terminating null off the wire.
    return on ? Write(reinterpret_cast<const uint8_t *>(kOn), sizeof(kOn) - 1)
              : Write(reinterpret_cast<const uint8_t *>(kOff), sizeof(kOff) - 1);
}

// The serial link answers nothing: the power state it already has, written again, fails on a dead
// handle (a board reset or replugged under the same name) and changes nothing on a live one.
ILedTransport::Check WledSerialTransport::CheckBoard(bool on, int brightness) {
    (void)brightness;
    return SetPower(on) ? Check::Same : Check::Failed;
}

bool WledSerialTransport::Write(const uint8_t *data, size_t length) {
    if (!open_ || !port_.IsOpen()) {
        lastError_ = platform::kErrorInvalidHandle;
        return false;
    }
    platform::SerialWriteResult result = port_.Write(data, length, kWriteTimeoutMs);
    switch (result.status) {
    case platform::SerialWriteResult::Status::NotStarted:
        // Nothing went out, so the port stays open and the next call can try again.
        lastError_ = result.error;
        return false;
    case platform::SerialWriteResult::Status::Failed:
        lastError_ = result.error;
        Close();
        return false;
    case platform::SerialWriteResult::Status::Completed:
        break;
    }
    if (result.written != length) {
        // A partial write may leave the board inside a frame or line, so it counts as a failure.
        // Close leaves lastError_ alone, so the code survives for the caller.
        lastError_ = platform::kErrorWriteFault;
        Close();
        return false;
    }
    lastError_ = 0;
    return true;
}

} // namespace orvane::halolight
