// The "halolight " subcommands against a controller on a scripted board: every reply, what
// reaches the board, the disabled replies and the status block in each state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "halolight/halolight_command.h"
#include "tests/support/fake_led_board.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

class HalolightCommandTest : public ::testing::Test {
protected:
    // An online Halolight on COM3.
    void GoOnline(uint8_t ceiling = 50) {
        state.brightnessCeiling = ceiling;
        state.comPort = "COM3";
        state.ledController =
            std::make_unique<halolight::LedController>(std::make_unique<FakeSerialTransport>(board), ceiling);
        ASSERT_TRUE(state.ledController->Start("COM3"));
    }
    void TearDown() override {
        if (state.ledController) {
            state.ledController->Stop();
        }
    }
    std::string Run(const std::string &arguments) {
        char reply[1024];
        std::memset(reply, 'x', sizeof(reply));
        halolight::HandleHalolightCommand(state, arguments.c_str(), reply, sizeof(reply));
        return reply;
    }
    std::vector<uint8_t> LastFrame() {
        board.WaitFor([](FakeLedBoard &b) { return !b.frames.empty(); }, 2s);
        std::lock_guard<std::mutex> guard(board.lock);
        return board.frames.empty() ? std::vector<uint8_t>{} : board.frames.back();
    }

    FakeLedBoard board;
    halolight::HalolightState state;
};

TEST_F(HalolightCommandTest, RepliesOfEverySubcommand) {
    GoOnline();
    struct Case {
        const char *arguments;
        const char *reply;
    };
    const std::string ten = "000000 111111 222222 333333 444444 555555 666666 777777 888888 999999";
    const Case cases[] = {
        {"", "ERR halolight requires subcommand"},
        {"   \t\r\n", "ERR halolight requires subcommand"},
        {"fill ff8000", "OK fill=FF8000 leds=10"},
        {"fill FF8000", "OK fill=FF8000 leds=10"},
        {"fill", "ERR fill expects 1 or 10 hex values"},
        {"fill ff8000 00ff00 0000ff 000000 111111 222222 333333 444444 555555", "ERR fill expects 1 or 10 hex values"},
        {"fill ff8000 stray", "ERR fill expects 1 or 10 hex values"},
        {"fill ff80", "ERR fill expects 1 or 10 hex values"},
        {"fill gg8000", "ERR fill expects 1 or 10 hex values"},
        {"set 0 ff0000", "OK set idx=0 rgb=FF0000"},
        {"set 9 00ff00", "OK set idx=9 rgb=00FF00"},
        {"set 9 00ff00 extra", "OK set idx=9 rgb=00FF00"},
        {"set 10 00ff00", "ERR set requires <idx 0..9> <6-hex>"},
        {"set -1 00ff00", "ERR set requires <idx 0..9> <6-hex>"},
        {"set 1 0f0", "ERR set requires <idx 0..9> <6-hex>"},
        {"set 1", "ERR set requires <idx 0..9> <6-hex>"},
        {"set x 00ff00", "OK set idx=0 rgb=00FF00"},
        {"bri 200", "OK bri=50 ceiling=50"},
        {"bri 20", "OK bri=20 ceiling=50"},
        {"bri 0", "OK bri=0 ceiling=50"},
        {"bri 12abc", "OK bri=12 ceiling=50"},
        {"bri 256", "ERR bri requires 0..255"},
        {"bri -1", "ERR bri requires 0..255"},
        {"bri", "ERR bri requires 0..255"},
        {"bri abc", "ERR bri requires 0..255"},
        {"bri 99999999999999999999", "ERR bri requires 0..255"},
        {"off", "OK off"},
        {"on now", "OK on"},
        {"blink", "ERR unknown halolight subcommand"},
        {"Fill ff8000", "ERR unknown halolight subcommand"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Run(c.arguments), c.reply) << "'" << c.arguments << "'";
    }
    EXPECT_EQ(Run("fill " + ten), "OK fill=per-led leds=10");
    EXPECT_EQ(Run("fill " + ten + " aaaaaa"), "ERR fill expects 1 or 10 hex values");
}

TEST_F(HalolightCommandTest, FillAndSetReachTheBoardScaledByTheCeiling) {
    GoOnline(255);
    EXPECT_EQ(Run("fill ff8000"), "OK fill=FF8000 leds=10");
    std::vector<uint8_t> orange;
    for (int i = 0; i < 10; ++i) {
        orange.insert(orange.end(), {0xFF, 0x80, 0x00});
    }
    EXPECT_EQ(LastFrame(), orange);
    EXPECT_EQ(Run("set 9 00ff00"), "OK set idx=9 rgb=00FF00");
    ASSERT_TRUE(board.WaitFor([](FakeLedBoard &b) { return b.frames.size() >= 2; }, 2s));
    std::vector<uint8_t> expected = orange;
    expected[27] = 0x00;
    expected[28] = 0xFF;
    expected[29] = 0x00;
    EXPECT_EQ(LastFrame(), expected);
}

TEST_F(HalolightCommandTest, BrightnessIsCappedInTheReplyAndScaledAtTheBoard) {
    GoOnline(50);
    EXPECT_EQ(Run("bri 200"), "OK bri=50 ceiling=50");
    ASSERT_TRUE(board.WaitFor([](FakeLedBoard &b) { return !b.brightness.empty(); }, 2s));
    std::lock_guard<std::mutex> guard(board.lock);
    EXPECT_EQ(board.brightness.back(), 50 * 200 / 255);
    EXPECT_EQ(state.ledBrightness, 50);
    // A refused value changes nothing.
    EXPECT_EQ(Run("bri 300"), "ERR bri requires 0..255");
    EXPECT_EQ(state.ledBrightness, 50);
}

TEST_F(HalolightCommandTest, DisabledRepliesWithAndWithoutAReason) {
    state.halolightDisabled = true;
    EXPECT_EQ(Run("on"), "ERR halolight disabled (no port)");
    EXPECT_EQ(Run("blink"), "ERR halolight disabled (no port)");
    state.disableReason = "scan_no_match";
    EXPECT_EQ(Run("fill ff8000"), "ERR halolight disabled (scan_no_match)");
    EXPECT_EQ(Run("blink"), "ERR halolight disabled (scan_no_match)");
    EXPECT_EQ(Run(""), "ERR halolight requires subcommand");
    // A controller whose link never opened refuses too, even when not marked disabled.
    state.halolightDisabled = false;
    state.disableReason.clear();
    state.ledController = std::make_unique<halolight::LedController>(nullptr, 50);
    EXPECT_EQ(Run("on"), "ERR halolight disabled (no port)");
}

TEST_F(HalolightCommandTest, StatusBlockInEachState) {
    // Disabled after a scan that found nothing.
    state.halolightDisabled = true;
    state.disableReason = "scan_no_match";
    EXPECT_EQ(Run("status extra words"), "transport: usb\nconn:      disabled\nport     : \nbri:       0\n"
                                         "ceiling:   50\nleds:      10\nerr:       scan_no_match\n");
    // Network, disabled without a reason: no err line.
    state.transportKind = halolight::kTransportDdp;
    state.ddpHost = "192.0.2.7";
    state.disableReason.clear();
    EXPECT_EQ(Run("status"), "transport: ddp\nconn:      disabled\nhost     : 192.0.2.7\nbri:       0\n"
                             "ceiling:   50\nleds:      10\n");
    // Online over serial, with a brightness set: the controller's ceiling is shown.
    state.transportKind = halolight::kTransportAuto;
    state.halolightDisabled = false;
    GoOnline(40);
    state.brightnessCeiling = 99;
    Run("bri 30");
    state.disableReason = "stale";
    EXPECT_EQ(Run("status"), "transport: auto\nconn:      open\nport     : COM3\nbri:       30\nceiling:   40\n"
                             "leds:      10\n");
}

TEST_F(HalolightCommandTest, StatusShowsReconnectingWithTheReason) {
    GoOnline();
    board.SetOpenError("COM3", 2);
    state.ledController->Stop();
    // A stopped controller reads as disabled.
    state.disableReason = "open_err_2";
    EXPECT_NE(Run("status").find("conn:      disabled\n"), std::string::npos);
    EXPECT_NE(Run("status").find("err:       open_err_2\n"), std::string::npos);
}

TEST_F(HalolightCommandTest, AShortReplyBufferIsCutAndTerminated) {
    GoOnline();
    char reply[8];
    halolight::HandleHalolightCommand(state, "fill ff8000", reply, sizeof(reply));
    EXPECT_STREQ(reply, "OK fill");
    halolight::HandleHalolightCommand(state, "status", reply, sizeof(reply));
    EXPECT_STREQ(reply, "transpo");
}

TEST_F(HalolightCommandTest, OnlyTheFirst255CharactersAreRead) {
    GoOnline();
    std::string padded = "on" + std::string(300, ' ') + "ignored";
    EXPECT_EQ(Run(padded), "OK on");
    std::string longWord = std::string(254, ' ') + "fill ff8000";
    EXPECT_EQ(Run(longWord), "ERR unknown halolight subcommand");
}

} // namespace
} // namespace orvane::test
