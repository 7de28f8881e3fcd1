// Finding the sensor's hidraw node from sysfs (Linux), on a fixture tree: the lowest-numbered
// match, and nothing taken from an entry that is gone or says something else.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/hidraw_lookup.h"
#include "proximity/sensor_usb_ids.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

const char kSensorUevent[] = "DRIVER=hid-generic\nHID_ID=0003:00001209:00004F56\nHID_NAME=Orvane\n";

TEST(HidrawLookup, LowestMatchingNodeAndNothingFromEntriesThatAreGoneOrOther) {
    struct Entry {
        std::string name;
        // Null: the entry stays but its device is gone (no uevent), as when it vanished mid-walk.
        const char *uevent;
    };
    struct Case {
        const char *what;
        std::vector<Entry> entries;
        std::string found;
    };
    const Case cases[] = {
        {"lowest number, not first by text", {{"hidraw10", kSensorUevent}, {"hidraw3", kSensorUevent}}, "/dev/hidraw3"},
        {"other ids", {{"hidraw0", "HID_ID=0003:0000046D:0000C52B\n"}, {"hidraw1", kSensorUevent}}, "/dev/hidraw1"},
        // Our vendor id is shared by many open-hardware devices: the product must match too.
        {"our vendor, another product",
         {{"hidraw0", "HID_ID=0003:00001209:00004F57\n"},
          {"hidraw1", "HID_ID=0003:00001209:00000001\n"},
          {"hidraw6", kSensorUevent}},
         "/dev/hidraw6"},
        {"device gone", {{"hidraw0", nullptr}, {"hidraw2", kSensorUevent}}, "/dev/hidraw2"},
        {"only gone", {{"hidraw0", nullptr}}, ""},
        {"no id line", {{"hidraw0", "DRIVER=hid-generic\n"}}, ""},
        {"empty uevent", {{"hidraw0", ""}}, ""},
        {"id line cut short", {{"hidraw0", "HID_ID=0003:00001209\n"}}, ""},
        {"ids past 16 bits", {{"hidraw0", "HID_ID=0003:00011209:00004F56\n"}}, ""},
        {"not hidraw names", {{"hidraw", kSensorUevent}, {"hidrawx", kSensorUevent}, {"hidraw1a", kSensorUevent}}, ""},
        {"id on a later line",
         {{"hidraw4", "DRIVER=hid-generic\nHID_NAME=x\nHID_ID=0005:00001209:00004F56"}},
         "/dev/hidraw4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char pattern[] = "/tmp/orvane-hidraw-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const fs::path root = pattern;
        for (const Entry &entry : c.entries) {
            fs::create_directories(root / entry.name / "device");
            if (entry.uevent != nullptr) {
                std::ofstream(root / entry.name / "device/uevent") << entry.uevent;
            }
        }
        EXPECT_EQ(platform::FindHidrawNode(root.string(), kSensorVendorId, kSensorProductId), c.found);
        fs::remove_all(root);
    }
    EXPECT_EQ(platform::FindHidrawNode("/nonexistent/class/hidraw", kSensorVendorId, kSensorProductId), "");
}

} // namespace
} // namespace orvane::test
#endif
