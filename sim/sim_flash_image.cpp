/*
 * Assembles test flash contents as tag, length, value and CRC records, appended to one buffer in
 * call order. The typed builders go through the same record routine, raw bytes go in unframed, and
 * the finished image is a padded copy.
 */
#include "sim/sim_sensor.h"

namespace orvane::sim {

namespace {

// Written apart from the driver's CRC so that a test image checks it rather than mirrors it.
uint8_t SimCrc8(const std::vector<uint8_t> &bytes) {
    // Starts at 0xFF and shifts out the high bit first with polynomial 0x07, with no final XOR.
    uint8_t crc = 0xFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

} // namespace

// --- FlashImage -----------------------------------------------------------------------------

FlashImage &FlashImage::Record(uint8_t tag, const std::vector<uint8_t> &value) {
    // The length is one byte, so a value must not exceed 255 bytes. The CRC covers tag, length and
    // value.
    std::vector<uint8_t> record{tag, static_cast<uint8_t>(value.size())};
    record.insert(record.end(), value.begin(), value.end());
    record.push_back(SimCrc8(record));
    bytes_.insert(bytes_.end(), record.begin(), record.end());
    return *this;
}

FlashImage &FlashImage::U16(uint8_t tag, uint16_t value) {
    // Low byte first: 0x1234 is stored as 34 12.
    return Record(tag, {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)});
}

FlashImage &FlashImage::Text(uint8_t tag, const std::string &text) {
    return Record(tag, std::vector<uint8_t>(text.begin(), text.end()));
}

FlashImage &FlashImage::BadCrc(uint8_t tag, const std::vector<uint8_t> &value) {
    Record(tag, value);
    // The last byte is the CRC just appended; XOR with a nonzero constant always changes it.
    bytes_.back() ^= 0x5A;
    return *this;
}

FlashImage &FlashImage::Raw(const std::vector<uint8_t> &bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<uint8_t> FlashImage::Bytes() const {
    std::vector<uint8_t> image(bytes_);
    // Also cuts an image longer than 512 bytes.
    image.resize(kFlashSize, 0xFF);
    return image;
}

} // namespace orvane::sim
