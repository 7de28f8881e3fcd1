// The sensor's flash signature image: whatever the flash holds, the parsed record keeps its text
// fields terminated, and every value that differs from the defaults comes from a record of its
// own tag with a matching CRC. Writing the parsed record back as an image gives the same record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "proximity/sensor_calibration.h"

namespace {

using orvane::kSignatureSize;
using orvane::SensorCalibration;

// Whether a record of `tag` with a good CRC, whose value starts with `value` (`length` bytes,
// or exactly `length` bytes when `exact`), lies anywhere in the image.
bool HasValidRecord(const uint8_t *image, uint8_t tag, const void *value, size_t length, bool exact) {
    for (size_t p = 0; p + 2 < kSignatureSize; ++p) {
        size_t recordLength = image[p + 1];
        if (image[p] != tag || p + recordLength + 2 >= kSignatureSize) {
            continue;
        }
        if (exact ? recordLength != length : recordLength < length) {
            continue;
        }
        if (orvane::Crc8(&image[p], recordLength + 2) == image[p + recordLength + 2] &&
            std::memcmp(&image[p + 2], value, length) == 0) {
            return true;
        }
    }
    return false;
}

void CheckNumber(const uint8_t *image, uint8_t tag, uint16_t parsed, uint16_t fallback) {
    if (parsed == fallback) {
        return;
    }
    const uint8_t bytes[2] = {static_cast<uint8_t>(parsed & 0xFF), static_cast<uint8_t>(parsed >> 8)};
    FUZZ_CHECK(HasValidRecord(image, tag, bytes, 2, true), "tag 0x%02X: %u has no record", tag, parsed);
}

void CheckText(const uint8_t *image, uint8_t tag, const char (&field)[32]) {
    const void *end = std::memchr(field, '\0', sizeof(field));
    FUZZ_CHECK(end != nullptr, "tag 0x%02X: text field not terminated", tag);
    size_t length = std::strlen(field);
    if (length > 0) {
        FUZZ_CHECK(HasValidRecord(image, tag, field, length, false), "tag 0x%02X: \"%s\" has no record", tag, field);
    }
}

void AppendRecord(std::vector<uint8_t> &out, uint8_t tag, const void *value, uint8_t length) {
    size_t start = out.size();
    out.push_back(tag);
    out.push_back(length);
    const uint8_t *bytes = static_cast<const uint8_t *>(value);
    out.insert(out.end(), bytes, bytes + length);
    out.push_back(orvane::Crc8(&out[start], length + 2u));
}

void AppendNumber(std::vector<uint8_t> &out, uint8_t tag, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    AppendRecord(out, tag, bytes, 2);
}

bool SameRecord(const SensorCalibration &a, const SensorCalibration &b) {
    return a.programmed_cal == b.programmed_cal && a.proximity_threshold == b.proximity_threshold &&
           a.proximity_hysteresis == b.proximity_hysteresis && a.user_trim == b.user_trim &&
           std::strcmp(a.tracking_serial, b.tracking_serial) == 0 && std::strcmp(a.hmd_serial, b.hmd_serial) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The reader always hands over the full image; a short flash reads as erased bytes.
    uint8_t image[kSignatureSize];
    std::memset(image, 0xFF, sizeof(image));
    std::memcpy(image, data, size < sizeof(image) ? size : sizeof(image));

    const SensorCalibration defaults;
    const SensorCalibration parsed = orvane::ParseSignature(image);
    CheckNumber(image, 0x06, parsed.programmed_cal, defaults.programmed_cal);
    CheckNumber(image, 0x0B, parsed.proximity_threshold, defaults.proximity_threshold);
    CheckNumber(image, 0x0C, parsed.proximity_hysteresis, defaults.proximity_hysteresis);
    CheckNumber(image, 0x0E, static_cast<uint16_t>(parsed.user_trim), static_cast<uint16_t>(defaults.user_trim));
    CheckText(image, 0x09, parsed.tracking_serial);
    CheckText(image, 0x08, parsed.hmd_serial);

    std::vector<uint8_t> rewritten;
    AppendNumber(rewritten, 0x06, parsed.programmed_cal);
    AppendNumber(rewritten, 0x0B, parsed.proximity_threshold);
    AppendNumber(rewritten, 0x0C, parsed.proximity_hysteresis);
    AppendNumber(rewritten, 0x0E, static_cast<uint16_t>(parsed.user_trim));
    AppendRecord(rewritten, 0x09, parsed.tracking_serial, static_cast<uint8_t>(std::strlen(parsed.tracking_serial)));
    AppendRecord(rewritten, 0x08, parsed.hmd_serial, static_cast<uint8_t>(std::strlen(parsed.hmd_serial)));
    uint8_t again[kSignatureSize];
    std::memset(again, 0xFF, sizeof(again));
    std::memcpy(again, rewritten.data(), rewritten.size());
    FUZZ_CHECK(SameRecord(orvane::ParseSignature(again), parsed), "the rewritten image parses differently");
    return 0;
}
