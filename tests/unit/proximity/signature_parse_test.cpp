// The flash signature: CRC-8 and the record parse, on whole 512-byte images.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/log.h"
#include "openvr/vr_interfaces.h"
#include "tests/support/recording_log.h"
#include "proximity/sensor_calibration.h"
#include "sim/sim_sensor.h"

namespace orvane {
namespace {

using test::RecordingLog;

// Checks the CRC-8 and the parse that turns a flash image into calibration fields. The first test
// pins the checksum to literal values, so that the second can use it to build the log text of a
// rejected record. ParseCases supplies images with the fields and log lines each must yield, and
// the table test pads, parses and compares them one by one. One recorder collects the log for the
// whole table, so it is emptied before each row.
TEST(Crc8Test, WorkedValues) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t crc;
    };
    // Four rows are whole records without their CRC: tag, length, value. In {0x0B, 0x02, 0xDC,
    // 0x05} the value is 0x05DC, 1500, low byte first. {0x00, 0x00} gives the 0xD7 that the
    // all-zero image expects in its log.
    const Case cases[] = {
        {{'a', 'b', 'c'}, 0x74},          {{0x0B, 0x02, 0xDC, 0x05}, 0xD0},    {{0x00, 0x00}, 0xD7},
        {{0x0E, 0x02, 0xEC, 0xFF}, 0x8F}, {{0x09, 0x03, 'a', 'b', 'c'}, 0x27}, {{}, 0xFF},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Crc8(c.bytes.data(), c.bytes.size()), c.crc) << "bytes " << c.bytes.size();
    }
}

struct ParseCase {
    const char *name;
    std::vector<uint8_t> image; // padded to 512 with 0xFF unless 512 long already
    uint16_t cal, thresh, hyst;
    int16_t trim;
    std::string tracking, hmd;
    std::vector<std::string> log;
};

std::vector<ParseCase> ParseCases() {
    using sim::FlashImage;
    std::vector<uint8_t> allZero(kSignatureSize, 0x00);
    std::vector<std::string> zeroMismatches;
    // A zero record is three bytes (tag, length 0, CRC), and a mismatch does not stop the parse.
    // Starts run 0, 3, up to 507, which makes 170 lines; at 510 only two bytes are left.
    for (size_t p = 0; p + 2 < kSignatureSize; p += 3) {
        zeroMismatches.push_back("HID: Sig tag 0x00 CRC mismatch (got 0x00, expected 0xD7)\n");
    }
    // A record whose value would run past the image end: the parse stops there.
    std::vector<uint8_t> overrun = FlashImage()
                                       .U16(0x0C, 80)
                                       .Record(0x77, std::vector<uint8_t>(255, 0x11))
                                       .Record(0x78, std::vector<uint8_t>(239, 0x22))
                                       .Raw({0x08, 0x05, 'X', 'X', 'X', 'X', 'X'})
                                       .Bytes();
    // A record whose CRC is the image's last byte is still read.
    std::vector<uint8_t> atEnd = FlashImage()
                                     .Record(0x77, std::vector<uint8_t>(255, 0x11))
                                     .Record(0x78, std::vector<uint8_t>(246, 0x22))
                                     .U16(0x06, 7)
                                     .Bytes();
    // A field no good record sets keeps its default: 0, 1500, 100, 0 or empty text. In overrun 5 +
    // 258 + 242 = 505 bytes come first, so the last value fills bytes 507 to 511 and its CRC would
    // be byte 512. In atEnd 258 + 249 + 5 = 512, which puts the last CRC at byte 511.
    return {
        {"erased flash", {}, 0, 1500, 100, 0, "", "", {}},
        {"one threshold record", {0x0B, 0x02, 0x40, 0x06, 0xC4}, 0, 1600, 100, 0, "", "", {}},
        {"negative trim", {0x0E, 0x02, 0xEC, 0xFF, 0x8F}, 0, 1500, 100, -20, "", "", {}},
        {"tracking serial text", {0x09, 0x03, 'a', 'b', 'c', 0x27}, 0, 1500, 100, 0, "abc", "", {}},
        {"all fields",
         FlashImage()
             .U16(0x06, 321)
             .U16(0x0B, 2000)
             .U16(0x0C, 150)
             .U16(0x0E, 0xFFF6)
             .Text(0x09, "LHR-12345678")
             .Text(0x08, "OV2-0042")
             .Bytes(),
         321,
         2000,
         150,
         -10,
         "LHR-12345678",
         "OV2-0042",
         {}},
        {"text of 31 bytes is kept",
         FlashImage().Text(0x08, std::string(31, 'S')).Bytes(),
         0,
         1500,
         100,
         0,
         "",
         std::string(31, 'S'),
         {}},
        {"text of 32 bytes is ignored",
         FlashImage().Text(0x08, std::string(32, 'S')).U16(0x0B, 1700).Bytes(),
         0,
         1700,
         100,
         0,
         "",
         "",
         {}},
        {"numeric tag with wrong length ignored",
         FlashImage().Record(0x0B, {1, 2, 3}).U16(0x0C, 90).Bytes(),
         0,
         1500,
         90,
         0,
         "",
         "",
         {}},
        {"unknown tag skipped", FlashImage().Record(0x42, {1, 2}).U16(0x06, 9).Bytes(), 9, 1500, 100, 0, "", "", {}},
        {"bad CRC between good records",
         FlashImage().U16(0x0B, 1600).Raw({0x0C, 0x02, 0x50, 0x00, 0x00}).U16(0x0E, 5).Bytes(),
         0,
         1600,
         100,
         5,
         "",
         "",
         {"HID: Sig tag 0x0C CRC mismatch (got 0x00, expected 0x" +
          [] {
              // The CRC covers tag, length and value but not the stored CRC byte, hence four bytes
              // of the five.
              const uint8_t rec[] = {0x0C, 0x02, 0x50, 0x00};
              char hex[3];
              std::snprintf(hex, sizeof(hex), "%02X", Crc8(rec, 4));
              return std::string(hex);
          }() +
          ")\n"}},
        {"later record overrides earlier",
         FlashImage().U16(0x0B, 1600).U16(0x0B, 1800).Bytes(),
         0,
         1800,
         100,
         0,
         "",
         "",
         {}},
        {"all zero image", allZero, 0, 1500, 100, 0, "", "", zeroMismatches},
        {"record running past the end", overrun, 0, 1500, 80, 0, "", "", {}},
        {"record ending on the last byte", atEnd, 7, 1500, 100, 0, "", "", {}},
    };
}

TEST(SignatureParseTest, Table) {
    RecordingLog log;
    // The recorder is a local, so it has to be detached before the test returns. The checks in the
    // loop are EXPECTs, which let a failing row go on to that call.
    host::AttachLog(&log);
    for (const ParseCase &c : ParseCases()) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        uint8_t image[kSignatureSize];
        std::memset(image, 0xFF, sizeof(image));
        // An empty vector may hand out a null pointer, which memcpy must not get even for zero
        // bytes.
        if (!c.image.empty()) {
            std::memcpy(image, c.image.data(), std::min(c.image.size(), sizeof(image)));
        }
        SensorCalibration cal = ParseSignature(image);
        EXPECT_EQ(cal.programmed_cal, c.cal);
        EXPECT_EQ(cal.proximity_threshold, c.thresh);
        EXPECT_EQ(cal.proximity_hysteresis, c.hyst);
        EXPECT_EQ(cal.user_trim, c.trim);
        EXPECT_EQ(std::string(cal.tracking_serial), c.tracking);
        EXPECT_EQ(std::string(cal.hmd_serial), c.hmd);
        // A text of 31 bytes fills indexes 0 to 30, so index 31 must still end the string.
        EXPECT_EQ(cal.tracking_serial[31], '\0');
        EXPECT_EQ(cal.hmd_serial[31], '\0');
        EXPECT_EQ(log.lines, c.log);
    }
    host::DetachLog();
}

} // namespace
} // namespace orvane
