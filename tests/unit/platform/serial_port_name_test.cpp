// Which serial port names the transport accepts before touching the system.
#include <gtest/gtest.h>

#include "halolight/wled_serial_transport.h"
#include "platform/serial_port.h"
#include "platform/transport_errors.h"

namespace orvane {
namespace {

// One candidate port name with the verdict expected for it. Both tests walk the same table, so a
// name added here is checked against the validator and, when invalid, against the transport as
// well.
struct NameCase {
    const char *name;
    bool valid;
};

#if defined(_WIN32)
// Accepted names are upper-case COM followed by one to three digits: COM999 passes, COM1234 does
// not, and a device path prefix is refused.
const NameCase kNames[] = {
    {"COM3", true},     {"COM10", true}, {"COM999", true}, {"COM1", true},   {"COM", false},
    {"COM1234", false}, {"com3", false}, {"COM3A", false}, {"COM-1", false}, {"\\\\.\\COM3", false},
    {"", false},        {"LPT1", false}, {"COM 3", false},
};
#else
// Trailing digits alone are not enough: tty0 is refused, so the prefix counts too. Names holding a
// slash are invalid.
const NameCase kNames[] = {
    {"ttyACM0", true},       {"ttyUSB12", true}, {"ttyS0", true},     {"tty0", false},           {"ttyACM", false},
    {"ttyACM0x", false},     {"ACM0", false},    {"tty/ACM0", false}, {"ttyACM0/../sda", false}, {"../ttyACM0", false},
    {"/dev/ttyACM0", false}, {"", false},        {"COM3", false},     {"ttyACM 0", false},
};
#endif

TEST(SerialPortName, Table) {
    for (const NameCase &c : kNames) {
        EXPECT_EQ(platform::SerialPortNameValid(c.name), c.valid) << c.name;
    }
    // Null is checked apart from the table because the loop streams each name into its failure
    // message.
    EXPECT_FALSE(platform::SerialPortNameValid(nullptr));
}

TEST(SerialPortName, MalformedNamesAreRefusedBeforeAnyOpen) {
    // A directory that does not exist: a name that got as far as the system would fail otherwise.
    halolight::WledSerialTransport transport("/nonexistent-dir/");
    for (const NameCase &c : kNames) {
        if (!c.valid) {
            EXPECT_FALSE(transport.Open(c.name)) << c.name;
            EXPECT_EQ(transport.LastError(), platform::kErrorInvalidName) << c.name;
            EXPECT_FALSE(transport.IsOpen());
        }
    }
    EXPECT_FALSE(transport.Open(nullptr));
    EXPECT_EQ(transport.LastError(), platform::kErrorInvalidName);
}

} // namespace
} // namespace orvane
