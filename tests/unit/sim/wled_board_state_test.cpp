// The simulated board keeps power and brightness as WLED's JSON handler does, so that the tests
// against it see what a real board would show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/wled_board_state.h"

namespace orvane {
namespace {

using sim::BoardEvent;
using sim::BoardEventKind;
using sim::WledBoardState;

TEST(WledBoardRule, PowerAndBrightnessFollowTheHandler) {
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        bool on;
        int brightness; // shown, or when off the one a switch-on brings back
    };
    const Case cases[] = {
        {"a board boots switched on at its own brightness", {}, true, 128},
        {"a bare brightness switches an off board on", {"{\"on\":false}", "{\"bri\":40}"}, true, 40},
        {"off keeps the brightness for the next on", {"{\"bri\":40}", "{\"on\":false}", "{\"on\":true}"}, true, 40},
        {"a brightness sent with off is the one the next on brings",
         {"{\"on\":false,\"bri\":40}", "{\"on\":true}"},
         true,
         40},
        {"brightness 0 is off", {"{\"bri\":0}"}, false, 128},
        {"on after brightness 0 brings the last brightness back", {"{\"bri\":0}", "{\"on\":true}"}, true, 128},
        {"a segment's on is the segment's", {"{\"on\":false}", "{\"seg\":[{\"on\":true,\"bri\":9}]}"}, false, 128},
        {"toggle", {"{\"on\":\"t\"}"}, false, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WledBoardState board;
        for (const std::string &line : c.lines) {
            board.Record(BoardEvent{{}, BoardEventKind::SerialLine, line, {}, 0, line.size()});
        }
        EXPECT_EQ(board.PoweredOn(), c.on);
        EXPECT_EQ(board.Brightness(), c.brightness);
    }
}

// A replug or a reboot brings the board back in its own state: switched on.
TEST(WledBoardRule, AResetBoardIsOnAgain) {
    WledBoardState board;
    board.Record(BoardEvent{{}, BoardEventKind::SerialLine, "{\"on\":false}", {}, 0, 12});
    ASSERT_FALSE(board.PoweredOn());
    board.Reset();
    EXPECT_TRUE(board.PoweredOn());
    EXPECT_EQ(board.Brightness(), WledBoardState::kBootBrightness);
}

} // namespace
} // namespace orvane
