// Finding the board's ports: the sort by port number on every platform, and on Linux the sysfs
// walk from a tty to its USB device, on a fixture tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halolight/halolight_startup.h"
#include "platform/serial_enumeration.h"

#if !defined(_WIN32)
#include <cstdlib>
#include <filesystem>
#include <fstream>
#endif

namespace orvane::test {
namespace {

TEST(SerialPortSort, ByNumberNotByText) {
    struct Case {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {{"COM10", "COM3", "COM4"}, {"COM3", "COM4", "COM10"}},
        {{"COM12", "COM9"}, {"COM9", "COM12"}},
        {{"ttyACM10", "ttyACM2", "ttyUSB1"}, {"ttyUSB1", "ttyACM2", "ttyACM10"}},
        {{"COM"}, {"COM"}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> names = c.in;
        halolight::SortSerialPortNames(names);
        EXPECT_EQ(names, c.out);
    }
    EXPECT_EQ(halolight::JoinPortNames({"COM9", "COM12"}), "COM9, COM12");
}

// Windows names a USB device "USB\\VID_xxxx&PID_xxxx\\<serial>"; a device without a serial number
// gets an instance part of Windows' own, which holds '&'. One function of a composite device is
// not the device.
TEST(UsbInstanceId, TheSerialNumberOfTheBoardsUsbDeviceOnly) {
    struct Case {
        const char *id;
        std::optional<std::string> serial;
    };
    const Case cases[] = {
        {"USB\\VID_303A&PID_1001\\A0:B1:C2:D3:E4:F5", "A0:B1:C2:D3:E4:F5"},
        {"usb\\vid_303a&pid_1001\\7Fa", "7Fa"},                      // the id's letters in any case
        {"USB\\VID_303A&PID_1001\\5&2C1A7B&0&3", ""},                // made up by Windows: none
        {"USB\\VID_303A&PID_1001\\", ""},                            // an empty instance part
        {"USB\\VID_303A&PID_1001&MI_00\\6&1F&0&0000", std::nullopt}, // a function, not the device
        {"USB\\VID_303A&PID_1002\\A0", std::nullopt},
        {"USB\\VID_1209&PID_1001\\A0", std::nullopt},
        {"USB\\VID_303A&PID_1001", std::nullopt},
        {"USB\\VID_303A&PID_1001\\A\\B", std::nullopt},
        {"ROOT\\PORTS\\0000", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::UsbSerialFromInstanceId(c.id, 0x303A, 0x1001), c.serial) << c.id;
    }
    EXPECT_EQ(platform::CleanUsbSerial(std::string(200, 'S')).size(), 126u);
}

#if !defined(_WIN32)
namespace fs = std::filesystem;

class SysfsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvane-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "class/tty");
    }
    void TearDown() override { fs::remove_all(root); }
    void Write(const fs::path &path, const std::string &text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // A USB device with its IDs (and serial number, unless null) and a tty whose device link points
    // `depth` levels below it.
    void AddTty(const std::string &name, const std::string &vendor, const std::string &product, int depth,
                const char *serial = nullptr) {
        fs::path device = root / "devices/pci0000:00/usb1" / ("1-" + name);
        Write(device / "idVendor", vendor + "\n");
        Write(device / "idProduct", product + "\n");
        if (serial != nullptr) {
            Write(device / "serial", serial);
        }
        fs::path below = device;
        for (int i = 0; i < depth; ++i) {
            below /= "level" + std::to_string(i);
        }
        fs::create_directories(below / "tty" / name);
        fs::create_directories(root / "class/tty" / name);
        fs::create_directory_symlink(fs::relative(below, root / "class/tty" / name),
                                     root / "class/tty" / name / "device");
    }
    fs::path root;
};

TEST_F(SysfsFixture, FindsAcmAndUsbSerialTtysOfTheBoardOnlyWithTheirSerialNumbers) {
    AddTty("ttyACM0", "303a", "1001", 1, "A0:B1:C2:D3:E4:F5\n");     // the board, CDC ACM
    AddTty("ttyUSB3", "303A", "1001", 2, "HL 7\n");                  // behind a serial converter's port
    AddTty("ttyACM4", "303a", "1001", 1);                            // a board without a serial number
    AddTty("ttyACM5", "303a", "1001", 1, "bad\x01one\nsecond line"); // only the first line, printable
    AddTty("ttyACM1", "303a", "4001", 1, "X");                       // same vendor, other product
    AddTty("ttyACM2", "1209", "1001", 1, "Y");                       // other vendor
    // A tty without a USB device above it.
    fs::create_directories(root / "devices/platform/serial8250/tty/ttyS0");
    fs::create_directories(root / "class/tty/ttyS0");
    fs::create_directory_symlink("../../../devices/platform/serial8250", root / "class/tty/ttyS0/device");
    // A virtual tty without a device link, and a name the transport would refuse.
    fs::create_directories(root / "class/tty/tty1");
    AddTty("ttyACM..", "303a", "1001", 1);

    std::vector<std::pair<std::string, std::string>> found;
    for (const platform::UsbSerialPort &port : platform::ListUsbSerialPorts(0x303A, 0x1001, root.string())) {
        found.emplace_back(port.port, port.usbSerial);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (std::vector<std::pair<std::string, std::string>>{
                  {"ttyACM0", "A0:B1:C2:D3:E4:F5"}, {"ttyACM4", ""}, {"ttyACM5", "bad?one"}, {"ttyUSB3", "HL 7"}}));
}

TEST_F(SysfsFixture, AMissingTreeFindsNothing) {
    EXPECT_TRUE(platform::ListUsbSerialPorts(0x303A, 0x1001, (root / "absent").string()).empty());
}

TEST_F(SysfsFixture, ThroughTheStateTheListIsSorted) {
    AddTty("ttyACM10", "303a", "1001", 1);
    AddTty("ttyACM2", "303a", "1001", 1);
    halolight::HalolightState state;
    state.hardware.sysfsRoot = root.string();
    EXPECT_EQ(halolight::PortNames(halolight::EnumerateSerialPorts(state, 0x303A, 0x1001)),
              (std::vector<std::string>{"ttyACM2", "ttyACM10"}));
}
#endif

} // namespace
} // namespace orvane::test
