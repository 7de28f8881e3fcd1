// Per-unit calibration and identity read from the sensor's flash signature.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

struct SensorCalibration {
    uint16_t programmed_cal = 0;
    uint16_t proximity_threshold = 1500;
    uint16_t proximity_hysteresis = 100;
    int16_t user_trim = 0;
    char tracking_serial[32] = {};
    char hmd_serial[32] = {};
};

// Size of the flash signature image, fetched as 16 blocks of 32 bytes.
inline constexpr size_t kSignatureSize = 512;
inline constexpr size_t kSignatureBlockSize = 32;
inline constexpr size_t kSignatureBlockCount = kSignatureSize / kSignatureBlockSize;

// CRC-8, polynomial 0x07, initial 0xFF, MSB first, no final XOR.
uint8_t Crc8(const uint8_t *data, size_t length);

// Parses a complete signature image into a record that starts from the defaults.
// Logs one line per record whose CRC does not match. Never reads outside the image.
SensorCalibration ParseSignature(const uint8_t (&image)[kSignatureSize]);

} // namespace orvane
