// The log operation on its own: attach, detach, formatting and the 1024-byte bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver_log.h"
#include "openvr/vr_interfaces.h"
#include "tests/support/recording_log.h"

namespace orvane {
namespace {

using test::RecordingLog;

// Drives the log operation through a RecordingLog: each test attaches the recorder, sends text
// through LogMessage and compares the lines that arrived. The attached target persists between
// calls, so TearDown detaches it before the fixture's log is destroyed.
class DriverLogTest : public ::testing::Test {
protected:
    void TearDown() override { DetachLog(); }
    RecordingLog log;
};

TEST_F(DriverLogTest, DetachedLinesAreDropped) {
    LogMessage("before attach %d\n", 1);
    AttachLog(&log);
    LogMessage("attached %d\n", 2);
    DetachLog();
    LogMessage("after detach %d\n", 3);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"attached 2\n"}));
}

TEST_F(DriverLogTest, LongLinesArriveWholeUpTo1023AndAreCutBeyond) {
    AttachLog(&log);
    // The bound of 1024 bytes includes the terminating zero, so 1023 characters are the longest
    // line that fits whole.
    const std::string exact(1023, 'x');
    LogMessage("%s", exact.c_str());
    const std::string longer(5000, 'y');
    // Formats to 5005 characters; the first 1023 are all y, so " tail" is lost with the rest.
    LogMessage("%s tail", longer.c_str());
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], exact);
    EXPECT_EQ(log.lines[1], std::string(1023, 'y'));
}

TEST_F(DriverLogTest, FormatsWideTextAndNumbersAsPrintfDoes) {
    AttachLog(&log);
    LogMessage("HID: Failed to send feature report cmd=0x%02X: %ls\n", 0x52, L"Success");
    LogMessage("%.1f %.4f %llu %zu %d\n", 63.54, 0.0635, 18446744073709551615ull, static_cast<size_t>(7), -20);
    EXPECT_EQ(log.lines[0], "HID: Failed to send feature report cmd=0x52: Success\n");
    EXPECT_EQ(log.lines[1], "63.5 0.0635 18446744073709551615 7 -20\n");
}

TEST_F(DriverLogTest, AttachReplacesTheEarlierTarget) {
    RecordingLog other;
    AttachLog(&log);
    AttachLog(&other);
    LogMessage("one\n");
    // Attaching replaces the target and does not add a second one, so the first recorder stays
    // empty.
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(other.lines, (std::vector<std::string>{"one\n"}));
}

} // namespace
} // namespace orvane
