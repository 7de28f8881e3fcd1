// Where the locator says a lost board is, from what a scan lists when the board was chosen and
// now, and which port names exist: one table over the serial-number and no-serial-number rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "halolight/board_locator.h"
#include "host/log.h"
#include "tests/support/recording_log.h"

namespace orvane::test {
namespace {

using halolight::BoardLocator;
using platform::UsbSerialPort;

TEST(BoardLocator, FollowsTheChosenBoardOnly) {
    struct Case {
        const char *name;
        std::vector<UsbSerialPort> atChoice; // the scan when ttyACM0 was chosen
        std::vector<UsbSerialPort> now;      // the scan at the follow-up
        std::vector<std::string> present;    // names that exist besides the listed ones
        BoardLocator::Where::Kind kind;
        const char *port;
    };
    using W = BoardLocator::Where;
    const Case cases[] = {
        {"same serial, same name", {{"ttyACM0", "A"}}, {{"ttyACM0", "A"}}, {}, W::Here, "ttyACM0"},
        {"same serial, new name, old name still held",
         {{"ttyACM0", "A"}, {"ttyACM1", "B"}},
         {{"ttyACM1", "B"}, {"ttyACM2", "A"}},
         {"ttyACM0"},
         W::Moved,
         "ttyACM2"},
        {"old name taken by another board", {{"ttyACM0", "A"}}, {{"ttyACM0", "C"}}, {}, W::Away, ""},
        {"old name taken by a board without a serial number", {{"ttyACM0", "A"}}, {{"ttyACM0", ""}}, {}, W::Away, ""},
        {"gone, only the other board there",
         {{"ttyACM0", "A"}, {"ttyACM1", "B"}},
         {{"ttyACM1", "B"}},
         {},
         W::Here,
         "ttyACM0"},
        {"gone, a new board with another serial number",
         {{"ttyACM0", "A"}},
         {{"ttyACM3", "C"}},
         {},
         W::Here,
         "ttyACM0"},
        {"no serial numbers: a port that appeared after the loss",
         {{"ttyACM0", ""}, {"ttyACM1", ""}},
         {{"ttyACM1", ""}, {"ttyACM2", ""}},
         {},
         W::Moved,
         "ttyACM2"},
        {"no serial numbers: only the board that was there",
         {{"ttyACM0", ""}, {"ttyACM1", ""}},
         {{"ttyACM1", ""}},
         {},
         W::Here,
         "ttyACM0"},
        {"no serial numbers: back under its old name",
         {{"ttyACM0", ""}, {"ttyACM1", ""}},
         {{"ttyACM0", ""}, {"ttyACM1", ""}},
         {},
         W::Here,
         "ttyACM0"},
        {"none chosen had one: a new board with one is not it",
         {{"ttyACM0", ""}},
         {{"ttyACM2", "C"}},
         {},
         W::Here,
         "ttyACM0"},
        {"a board with other ids (unlisted), still there",
         {{"ttyACM1", "B"}},
         {{"ttyACM1", "B"}},
         {"ttyACM0"},
         W::Here,
         "ttyACM0"},
        {"a board with other ids, gone; a board appears",
         {{"ttyACM1", "B"}},
         {{"ttyACM1", "B"}, {"ttyACM4", "D"}},
         {},
         W::Moved,
         "ttyACM4"},
        // Nothing listed, and the name's presence unknown (Wine's COM links): retried there.
        {"nothing known", {}, {}, {}, W::Here, "ttyACM0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UsbSerialPort> scan = c.atChoice;
        BoardLocator locator([&scan] { return scan; },
                             [&](const std::string &port) {
                                 return std::find(c.present.begin(), c.present.end(), port) != c.present.end() ||
                                        std::any_of(scan.begin(), scan.end(),
                                                    [&](const UsbSerialPort &p) { return p.port == port; });
                             },
                             "");
        locator.Choose("ttyACM0");
        scan = c.now;
        BoardLocator::Where where = locator.Follow("ttyACM0");
        EXPECT_EQ(where.kind, c.kind);
        if (c.kind != W::Away) {
            EXPECT_EQ(where.port, c.port);
        }
    }
}

// A board left alone is logged once while the chosen one is away, however often it is looked for.
TEST(BoardLocator, ABoardLeftAloneIsLoggedOnce) {
    RecordingLog log;
    host::AttachLog(&log);
    std::vector<UsbSerialPort> scan = {{"ttyACM0", "A"}, {"ttyACM1", "B"}};
    BoardLocator locator([&scan] { return scan; }, [](const std::string &) { return false; }, "");
    locator.Choose("ttyACM0");
    scan = {{"ttyACM1", "B"}};
    for (int i = 0; i < 3; ++i) {
        locator.Follow("ttyACM0");
    }
    EXPECT_EQ(log.Count("Halolight: the board on ttyACM1 has USB serial number B, the chosen board's is A: left "
                        "alone\n"),
              1u);
    host::DetachLog();
}

} // namespace
} // namespace orvane::test
