/*
 * Decodes the sensor's flash image, a run of records made of tag, length, value and CRC byte, into
 * a calibration record. ParseSignature walks the image and checks each record with Crc8;
 * ApplyRecord then takes the good ones. Unknown tags and wrong lengths are ignored, so the fields
 * concerned keep the value they had.
 */
#include "proximity/sensor_calibration.h"

#include <cstring>

#include "host/log.h"

namespace orvane {

using host::LogMessage;

namespace {

constexpr uint8_t kTagProgrammedCal = 0x06;
constexpr uint8_t kTagHmdSerial = 0x08;
constexpr uint8_t kTagTrackingSerial = 0x09;
constexpr uint8_t kTagThreshold = 0x0B;
constexpr uint8_t kTagHysteresis = 0x0C;
constexpr uint8_t kTagUserTrim = 0x0E;
constexpr uint8_t kTagErased = 0xFF;

// Low byte first: 0xDC, 0x05 gives 0x05DC, which is 1500.
uint16_t LittleEndian16(const uint8_t *value) {
    return static_cast<uint16_t>(value[0] | (static_cast<uint16_t>(value[1]) << 8));
}

// Text fields hold at most 31 bytes plus the terminator; longer records are ignored whole.
void CopyText(char (&field)[32], const uint8_t *value, uint8_t length) {
    if (length >= sizeof(field)) {
        return;
    }
    std::memcpy(field, value, length);
    field[length] = '\0';
}

// When a tag occurs twice with a valid length, the later record wins.
void ApplyRecord(SensorCalibration &result, uint8_t tag, const uint8_t *value, uint8_t length) {
    switch (tag) {
    case kTagProgrammedCal:
        if (length == 2)
            result.programmed_cal = LittleEndian16(value);
        break;
    case kTagThreshold:
        if (length == 2)
            result.proximity_threshold = LittleEndian16(value);
        break;
    case kTagHysteresis:
        if (length == 2)
            result.proximity_hysteresis = LittleEndian16(value);
        break;
    case kTagUserTrim:
        // The trim is signed: bytes 0x9C, 0xFF give 0xFF9C, which becomes -100.
        if (length == 2)
            result.user_trim = static_cast<int16_t>(LittleEndian16(value));
        break;
    case kTagTrackingSerial:
        CopyText(result.tracking_serial, value, length);
        break;
    case kTagHmdSerial:
        CopyText(result.hmd_serial, value, length);
        break;
    default:
        break;
    }
}

} // namespace

uint8_t Crc8(const uint8_t *data, size_t length) {
    // Returned unchanged for empty input. A single 0xFF byte cancels it and gives 0.
    uint8_t crc = 0xFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80) != 0 ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
        }
    }
    return crc;
}

SensorCalibration ParseSignature(const uint8_t (&image)[kSignatureSize]) {
    SensorCalibration result;
    size_t p = 0;
    while (p < kSignatureSize) {
        uint8_t tag = image[p];
        if (tag == kTagErased) {
            break;
        }
        if (p + 1 >= kSignatureSize) {
            break;
        }
        uint8_t length = image[p + 1];
        // The CRC byte must lie inside the image.
        if (p + length + 2 >= kSignatureSize) {
            break;
        }
        uint8_t stored = image[p + length + 2];
        uint8_t computed = Crc8(&image[p], length + 2u);
        if (stored != computed) {
            LogMessage("HID: Sig tag 0x%02X CRC mismatch (got 0x%02X, expected 0x%02X)\n", tag, stored, computed);
        } else {
            ApplyRecord(result, tag, &image[p + 2], length);
        }
        // Tag, length and CRC add three bytes, so a two-byte value takes five. A record with a bad
        // CRC is stepped over in the same way, by its own length byte.
        p += length + 3u;
    }
    return result;
}

} // namespace orvane
