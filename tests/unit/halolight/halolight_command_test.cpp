// The "halolight " subcommands against a controller on a scripted board: every reply, what
// reaches the board, the disabled replies and the status block in each state.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halolight/halolight_command.h"
#include "tests/support/event_wait.h"
#include "tests/support/fake_led_board.h"
#include "tests/support/process_locale.h"

namespace orvane::test {
namespace {

class HalolightCommandTest : public ::testing::Test {
protected:
    // An online Halolight on COM3.
    void GoOnline(uint8_t ceiling = 50) {
        // The ceiling goes both into the state and into the controller. They are separate copies,
        // which the status test later sets apart to see which one is shown.
        state.brightnessCeiling = ceiling;
        state.comPort = "COM3";
        state.ledController =
            std::make_unique<halolight::LedController>(std::make_unique<FakeSerialTransport>(board), ceiling);
        // A failed ASSERT leaves only this helper, not the test that called it, so the test would
        // run on with a controller that did not start.
        ASSERT_TRUE(state.ledController->Start("COM3"));
    }
    // Some tests never create a controller, hence the null check. Others have already stopped
    // theirs, so Stop may run a second time here.
    void TearDown() override {
        if (state.ledController) {
            state.ledController->Stop();
        }
    }
    // Passes no command source, so the default applies, which counts as the user: the picture
    // replies further down expect by=user after a Run.
    std::string Run(const std::string &arguments) {
        char reply[1024];
        // Filling the buffer with 'x' means no zero byte is there by luck: a reply written without
        // its terminator would not compare equal.
        std::memset(reply, 'x', sizeof(reply));
        halolight::HandleHalolightCommand(state, arguments.c_str(), reply, sizeof(reply));
        return reply;
    }
    // The last frame on the board once it is `expected`, or at the give-up bound whatever it is:
    // the keep-alive only ever repeats the frame before it.
    std::vector<uint8_t> LastFrame(const std::vector<uint8_t> &expected) {
        // The result of the wait is dropped on purpose: on a timeout the frame actually there is
        // returned, so the caller's EXPECT_EQ prints the difference instead of a bare failure. An
        // empty vector means that no frame came at all.
        board.WaitFor([&](FakeLedBoard &b) { return !b.frames.empty() && b.frames.back() == expected; }, kEventWait);
        std::lock_guard<std::mutex> guard(board.lock);
        return board.frames.empty() ? std::vector<uint8_t>{} : board.frames.back();
    }

    // Declared before the state because members are destroyed in reverse order: the controller,
    // whose transport was built on this board, goes first.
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
    // The rows run in order on one controller. They pin how differently the subcommands treat odd
    // input: fill counts every word and refuses a stray one, while set, on and bri ignore what
    // follows. bri needs at least one leading digit, so "12abc" gives 12 and "abc" is refused, but
    // the index of set reads "x" as 0. Values above the ceiling are lowered to it, yet values
    // outside 0..255 are errors.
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
    // Exactly ten colours make a per-LED fill; the eleventh in the next check turns the whole
    // command into an error. These two strings are built at run time, so they stand outside the
    // table of plain pointers.
    EXPECT_EQ(Run("fill " + ten), "OK fill=per-led leds=10");
    EXPECT_EQ(Run("fill " + ten + " aaaaaa"), "ERR fill expects 1 or 10 hex values");
}

TEST_F(HalolightCommandTest, FillAndSetReachTheBoardScaledByTheCeiling) {
    // With a ceiling of 255 the colour bytes arrive unscaled, so 0x80 can be expected as 0x80.
    GoOnline(255);
    EXPECT_EQ(Run("fill ff8000"), "OK fill=FF8000 leds=10");
    std::vector<uint8_t> orange;
    // A frame is 30 bytes: three for each of the ten LEDs, in the order red, green, blue.
    for (int i = 0; i < 10; ++i) {
        orange.insert(orange.end(), {0xFF, 0x80, 0x00});
    }
    EXPECT_EQ(LastFrame(orange), orange);
    EXPECT_EQ(Run("set 9 00ff00"), "OK set idx=9 rgb=00FF00");
    std::vector<uint8_t> expected = orange;
    // LED 9 starts at byte 3 * 9 = 27. The other 27 bytes stay orange, which shows that set
    // changes one LED of the current picture and keeps the rest.
    expected[27] = 0x00;
    expected[28] = 0xFF;
    expected[29] = 0x00;
    EXPECT_EQ(LastFrame(expected), expected);
}

TEST_F(HalolightCommandTest, BrightnessIsCappedInTheReplyAndScaledAtTheBoard) {
    GoOnline(50);
    EXPECT_EQ(Run("bri 200"), "OK bri=50 ceiling=50");
    ASSERT_TRUE(board.WaitFor([](FakeLedBoard &b) { return !b.brightness.empty(); }, kEventWait));
    // Held until the test ends, so nothing added below may call LastFrame, which takes the same
    // lock.
    std::lock_guard<std::mutex> guard(board.lock);
    // The board gets the request scaled into the ceiling, 50 * 200 / 255 = 39 in integer division,
    // while the reply and the state hold the request capped at the ceiling, 50. The two numbers
    // differ by design of the check and must not be mixed up.
    EXPECT_EQ(board.brightness.back(), 50 * 200 / 255);
    EXPECT_EQ(state.ledBrightness, 50);
    // A refused value changes nothing.
    EXPECT_EQ(Run("bri 300"), "ERR bri requires 0..255");
    EXPECT_EQ(state.ledBrightness, 50);
}

TEST_F(HalolightCommandTest, DisabledRepliesWithAndWithoutAReason) {
    state.halolightDisabled = true;
    EXPECT_EQ(Run("on"), "ERR halolight disabled (no port)");
    // An unknown word gets the disabled reply as well, so the disabled check comes before the
    // subcommand is looked up.
    EXPECT_EQ(Run("blink"), "ERR halolight disabled (no port)");
    state.disableReason = "scan_no_match";
    EXPECT_EQ(Run("fill ff8000"), "ERR halolight disabled (scan_no_match)");
    EXPECT_EQ(Run("blink"), "ERR halolight disabled (scan_no_match)");
    // The missing subcommand is reported even while disabled: that check comes first of all.
    EXPECT_EQ(Run(""), "ERR halolight requires subcommand");
    // A controller whose link never opened refuses too, even when not marked disabled.
    state.halolightDisabled = false;
    state.disableReason.clear();
    // The controller exists but has no transport and was not started, so a non-null pointer alone
    // does not count as online. TearDown still calls Stop on it.
    state.ledController = std::make_unique<halolight::LedController>(nullptr, 50);
    EXPECT_EQ(Run("on"), "ERR halolight disabled (no port)");
}

TEST_F(HalolightCommandTest, StatusBlockInEachState) {
    // Disabled after a scan that found nothing.
    state.halolightDisabled = true;
    state.disableReason = "scan_no_match";
    // Unlike the switching commands, status answers while disabled, and it ignores extra words.
    // There is no controller yet, so the ceiling of 50 is the state's own initial value.
    EXPECT_EQ(Run("status extra words"), "transport: usb\nconn:      disabled\nport     : \nbri:       0\n"
                                         "ceiling:   50\nleds:      10\nerr:       scan_no_match\n");
    // Network, disabled without a reason: no err line.
    state.transportKind = halolight::kTransportDdp;
    // Over the network the block has a host line in place of the port line.
    state.ddpHost = "192.0.2.7";
    state.disableReason.clear();
    EXPECT_EQ(Run("status"), "transport: ddp\nconn:      disabled\nhost     : 192.0.2.7\nbri:       0\n"
                             "ceiling:   50\nleds:      10\n");
    // Online over serial, with a brightness set: the controller's ceiling is shown.
    state.transportKind = halolight::kTransportAuto;
    state.halolightDisabled = false;
    GoOnline(40);
    // Differs from the controller's 40 so that the expected "ceiling:   40" can only come from the
    // controller.
    state.brightnessCeiling = 99;
    Run("bri 30");
    // A reason left over from earlier must not appear while the link is open: the expected block
    // ends without an err line.
    state.disableReason = "stale";
    EXPECT_EQ(Run("status"), "transport: auto\nconn:      open\nport     : COM3\nbri:       30\nceiling:   40\n"
                             "leds:      10\n");
}

TEST_F(HalolightCommandTest, StatusShowsReconnectingWithTheReason) {
    GoOnline();
    board.SetOpenError("COM3", 2);
    // halolightDisabled stays false here, so the word "disabled" in the status comes from the
    // stopped controller, not from the flag. The reason set below then appears as the err line.
    state.ledController->Stop();
    // A stopped controller reads as disabled.
    state.disableReason = "open_err_2";
    EXPECT_NE(Run("status").find("conn:      disabled\n"), std::string::npos);
    EXPECT_NE(Run("status").find("err:       open_err_2\n"), std::string::npos);
}

TEST_F(HalolightCommandTest, AShortReplyBufferIsCutAndTerminated) {
    GoOnline();
    // Eight bytes hold seven characters and the terminator, so "OK fill=FF8000 leds=10" is cut to
    // "OK fill".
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
    // The 254 blanks leave room for one more character, so only the "f" of "fill" lies within the
    // bound, and that is no subcommand. Were the whole text read, the reply would be OK.
    std::string longWord = std::string(254, ' ') + "fill ff8000";
    EXPECT_EQ(Run(longWord), "ERR unknown halolight subcommand");
}

// Every operation that reaches the board, in order, as text: "power on", "bri 20", "frame
// 00ff00" (one colour) or "frame c0 c1 ... c9".
class OrderedBoard : public halolight::ILedTransport {
public:
    // Kept apart from the board because the controller takes ownership of the transport; the test
    // reads the operations here. The lock guards ops, and changed is notified after each entry. It
    // must outlive the board, which holds a reference to it.
    struct Log {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> ops;
    };
    explicit OrderedBoard(Log &log) : log_(log) {}
    // Assigns and returns true in one step: opening succeeds for whatever port is named.
    bool Open(const char *) override { return open_ = true; }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    bool SendFrame(const uint8_t *pixels, int32_t count) override {
        std::string text = "frame";
        bool uniform = true;
        for (int32_t i = 0; i < count; ++i) {
            // Compares every pixel with the first one. If all match, the loop below writes a
            // single colour, which keeps the expected texts short; otherwise it writes all of
            // them.
            uniform = uniform && std::memcmp(pixels, pixels + 3 * i, 3) == 0;
        }
        for (int32_t i = 0; i < (uniform ? 1 : count); ++i) {
            // Room for a blank, six hex digits and the terminator, exactly eight bytes.
            char colour[8];
            std::snprintf(colour, sizeof(colour), " %02x%02x%02x", pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]);
            text += colour;
        }
        return Record(text);
    }
    bool SetBrightness(uint8_t value) override { return Record("bri " + std::to_string(value)); }
    bool SetPower(bool on) override { return Record(on ? "power on" : "power off"); }
    uint32_t LastError() const override { return 0; }

private:
    bool Record(const std::string &op) {
        {
            std::lock_guard<std::mutex> guard(log_.lock);
            log_.ops.push_back(op);
        }
        // Notified after the lock is released, so a woken waiter can take it at once. The result
        // is always true: this board never reports a failed write.
        log_.changed.notify_all();
        return true;
    }
    Log &log_;
    std::atomic<bool> open_{false};
};

using halolight::CommandSource;
constexpr CommandSource kUser = CommandSource::user;
constexpr CommandSource kDaemon = CommandSource::daemon;

// An online Halolight on that board, without a ceiling.
struct OrderedStrip {
    // An ASSERT cannot be used in a constructor, so the outcome is kept in started, and each test
    // asserts it before its first command.
    OrderedStrip() {
        state.ledController = std::make_unique<halolight::LedController>(std::make_unique<OrderedBoard>(log), 255);
        started = state.ledController->Start("COM3");
    }
    ~OrderedStrip() { state.ledController->Stop(); }

    // Waits until the board has seen `count` operations (see Ops), then until the worker has
    // finished every request made so far.
    void Settle(size_t count) {
        {
            std::unique_lock<std::mutex> guard(log.lock);
            // The predicate runs with the lock held, so it has to call OpsLocked; Ops would lock
            // the same mutex again.
            ASSERT_TRUE(log.changed.wait_for(guard, kEventWait, [&] { return OpsLocked().size() >= count; }));
        }
        // The count alone is not enough: a step that should send nothing meets it at once, and a
        // surplus operation could still be on its way. Waiting for the worker lets such an
        // operation show up in the comparison.
        ASSERT_TRUE(state.ledController->WaitHandled(kEventWait));
    }
    std::vector<std::string> Ops() {
        std::lock_guard<std::mutex> guard(log.lock);
        return OpsLocked();
    }
    // The board's operations without the keep-alive's repeats of the frame just shown.
    std::vector<std::string> OpsLocked() const {
        std::vector<std::string> ops;
        for (const std::string &op : log.ops) {
            // Drops a frame only if it equals the operation kept just before it. After "frame
            // 0000ff", "power off", "power on", the same frame counts again, because "power on" is
            // then the last entry. Repeated brightness or power operations are kept, so a doubled
            // one would be noticed.
            bool repeat = !ops.empty() && op.rfind("frame", 0) == 0 && ops.back() == op;
            if (!repeat) {
                ops.push_back(op);
            }
        }
        return ops;
    }

    // Declared before the state, so it is destroyed after the controller and its board.
    OrderedBoard::Log log;
    halolight::HalolightState state;
    bool started = false;
};

TEST(UserPriorityTest, TheUsersWordOutranksTheDaemons) {
    struct Step {
        CommandSource source;
        const char *command;
        std::vector<std::string> ops; // what then reaches the board
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        int shownBrightness; // what the status block then shows
    };
    const std::string daemonPicture = "frame 00ff00 ff0000 00ff00 00ff00 00ff00 00ff00 00ff00 00ff00 00ff00 00ff00";
    // After the user's off, the daemon's commands are answered with OK but send nothing; its
    // picture and brightness are stored. The user's on, fill or set ends this hold, the user's bri
    // does not. In the first case the daemon's fill, set and bri 40 send nothing, and the user's
    // on then sends "bri 40", which stands in for "power on", followed by the stored picture.
    // Brightness has its own precedence: once the user has set one, the daemon's is ignored, with
    // or without an off. A shown brightness of 0 means that none was set.
    const Case cases[] = {
        // A brightness waits for the next switch-on, which it then is: to WLED a bare brightness
        // above 0 switches the board on.
        {"after the user's off the daemon switches nothing on; its pictures and brightness are taken",
         {{kUser, "fill 0000ff", {"power on", "frame 0000ff"}},
          {kUser, "off", {"power off"}},
          {kDaemon, "on", {}},
          {kDaemon, "fill 00ff00", {}},
          {kDaemon, "set 1 ff0000", {}},
          {kDaemon, "bri 40", {}},
          {kUser, "on", {"bri 40", daemonPicture}}},
         40},
        {"the user's set shows the daemon's latest picture with the user's pixel",
         {{kUser, "off", {"power off"}},
          {kDaemon, "fill 00ff00", {}},
          {kUser,
           "set 9 0000ff",
           {"power on", "frame 00ff00 00ff00 00ff00 00ff00 00ff00 00ff00 00ff00 00ff00 00ff00 0000ff"}}},
         0},
        {"the user's fill replaces the held picture",
         {{kUser, "off", {"power off"}},
          {kDaemon, "fill 00ff00", {}},
          {kUser, "fill ff0000", {"power on", "frame ff0000"}}},
         0},
        {"a brightness from the user does not end the hold",
         {{kUser, "off", {"power off"}},
          {kUser, "bri 10", {}},
          {kDaemon, "fill 00ff00", {}},
          {kDaemon, "on", {}},
          {kUser, "on", {"bri 10", "frame 00ff00"}}},
         10},
        {"the user's on shows the picture again",
         {{kUser, "fill 0000ff", {"power on", "frame 0000ff"}},
          {kUser, "off", {"power off"}},
          {kUser, "on", {"power on", "frame 0000ff"}}},
         0},
        {"the daemon's own off holds nothing",
         {{kDaemon, "fill 00ff00", {"power on", "frame 00ff00"}},
          {kDaemon, "off", {"power off"}},
          {kDaemon, "on", {"power on"}},
          {kDaemon, "fill ff0000", {"frame ff0000"}}},
         0},
        {"the user's brightness holds until the user sets another",
         {{kDaemon, "bri 128", {"bri 128"}},
          {kUser, "bri 20", {"bri 20"}},
          {kDaemon, "bri 5", {}},
          {kUser, "bri 30", {"bri 30"}},
          {kDaemon, "bri 9", {}}},
         30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new strip for each case, so that no hold, picture or brightness carries over.
        OrderedStrip strip;
        ASSERT_TRUE(strip.started);
        std::vector<std::string> expected;
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.command);
            char reply[1024];
            halolight::HandleHalolightCommand(strip.state, step.command, reply, sizeof(reply), step.source);
            // The daemon's replies stay what they were, whatever it was refused.
            EXPECT_EQ(std::string(reply).rfind("OK ", 0), 0u) << reply;
            // The expected list grows over the steps and is compared with the whole history. A
            // step with no operations therefore checks that nothing new arrived, and the order
            // across steps is checked too.
            expected.insert(expected.end(), step.ops.begin(), step.ops.end());
            strip.Settle(expected.size());
            std::vector<std::string> ops = strip.Ops();
            EXPECT_EQ(ops, expected);
            if (ops != expected) {
                break; // the later steps would only repeat the difference
            }
        }
        EXPECT_EQ(strip.state.ledBrightness, c.shownBrightness);
    }
}
// "picture": what the board was given and took, after each request has been handled.
TEST(BoardPictureTest, WhatTheBoardShowsNow) {
    // The reply lists the ten colours in upper case, separated by commas, even when all are the
    // same.
    auto ten = [](const std::string &colour) {
        std::string list = colour;
        for (int i = 1; i < 10; ++i) {
            list += "," + colour;
        }
        return list;
    };
    struct Case {
        const char *name;
        std::vector<std::pair<CommandSource, const char *>> steps;
        std::string reply;
    };
    // Switched off is a known picture, ten black LEDs that belong to nobody, not "unknown".
    const std::string dark = "OK picture=" + ten("000000") + " power=off by=none";
    // Powered on without a picture from here: the LEDs show something the controller did not send,
    // so the colours are unknown though the power state is known.
    const std::string ownState = "OK picture=unknown power=on by=none";
    // The by field names the source whose command last changed the picture, not the one who
    // switched it on: the user's on that reveals the daemon's held fill gives by=daemon. One pixel
    // is enough to change it, as the daemon's set on the user's fill shows.
    const Case cases[] = {
        {"nothing given yet: the board shows its own state", {}, "OK picture=unknown power=unknown by=none"},
        {"the user's fill", {{kUser, "fill ff8000"}}, "OK picture=" + ten("FF8000") + " power=on by=user"},
        {"the daemon's pixel on the user's fill is the daemon's picture",
         {{kUser, "fill ff8000"}, {kDaemon, "set 3 00ff00"}},
         "OK picture=FF8000,FF8000,FF8000,00FF00,FF8000,FF8000,FF8000,FF8000,FF8000,FF8000 power=on by=daemon"},
        {"switched off", {{kUser, "fill ff8000"}, {kUser, "off"}}, dark},
        {"a brightness of 0 switches the board off", {{kUser, "fill ff8000"}, {kUser, "bri 0"}}, dark},
        {"the daemon's picture held by the user's off is not on the board",
         {{kUser, "fill ff8000"}, {kUser, "off"}, {kDaemon, "fill 00ff00"}},
         dark},
        {"the user's on shows the held picture, which is the daemon's",
         {{kUser, "fill ff8000"}, {kUser, "off"}, {kDaemon, "fill 00ff00"}, {kUser, "on"}},
         "OK picture=" + ten("00FF00") + " power=on by=daemon"},
        {"switched on again without a picture",
         {{kDaemon, "fill 00ff00"}, {kDaemon, "off"}, {kDaemon, "on"}},
         ownState},
        {"a brightness alone switches the board on", {{kUser, "bri 20"}}, ownState},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OrderedStrip strip;
        ASSERT_TRUE(strip.started);
        char reply[1024];
        // One step at a time: requests made together are coalesced into one pass.
        for (const auto &[source, command] : c.steps) {
            halolight::HandleHalolightCommand(strip.state, command, reply, sizeof(reply), source);
            // The picture reply reflects what the board has taken, so asking before the worker is
            // done could still give the previous answer.
            ASSERT_TRUE(strip.state.ledController->WaitHandled(kEventWait));
        }
        halolight::HandleHalolightCommand(strip.state, "picture", reply, sizeof(reply));
        EXPECT_EQ(reply, c.reply);
        // The daemon may ask too; the answer is the same.
        halolight::HandleHalolightCommand(strip.state, "picture extra words", reply, sizeof(reply), kDaemon);
        EXPECT_EQ(reply, c.reply);
    }
}

TEST_F(HalolightCommandTest, PictureIsUnknownWhereTheBoardCannotBeReached) {
    state.halolightDisabled = true;
    state.disableReason = "scan_no_match";
    // Where on and fill are refused while disabled, picture answers OK with everything unknown.
    EXPECT_EQ(Run("picture"), "OK picture=unknown power=unknown by=none");
    state.halolightDisabled = false;
    GoOnline();
    Run("fill ff8000");
    ASSERT_TRUE(state.ledController->WaitHandled(kEventWait));
    EXPECT_EQ(Run("picture").rfind("OK picture=FF8000,", 0), 0u);
    // Stopped (the driver's cleanup), the board was blacked out and is no longer reached.
    state.ledController->Stop();
    EXPECT_EQ(Run("picture"), "OK picture=unknown power=unknown by=none");
}

TEST_F(HalolightCommandTest, ABoardLostAndFoundAgainShowsWhatItWasGivenBack) {
    GoOnline();
    // The picture reply once it is `expected`, or whatever it is at the give-up bound.
    auto pictureOnceIt = [&](const std::string &expected) {
        std::string reply = Run("picture");
        for (auto until = std::chrono::steady_clock::now() + kEventWait;
             reply != expected && std::chrono::steady_clock::now() < until; reply = Run("picture")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return reply;
    };
    const std::string green = "OK picture=00FF00,00FF00,00FF00,00FF00,00FF00,00FF00,00FF00,00FF00,00FF00,00FF00";
    const std::string orange = "OK picture=FF8000,FF8000,FF8000,FF8000,FF8000,FF8000,FF8000,FF8000,FF8000,FF8000";
    Run("fill ff8000");
    ASSERT_EQ(pictureOnceIt(orange + " power=on by=user"), orange + " power=on by=user");
    // Unplugged: the next write fails and the board is not reached.
    board.SetDeadPorts({"COM3"});
    board.SetOpenError("COM3", 2);
    // This write runs into the dead port, and its colour is also the one expected after the
    // return: green, not the orange the board last showed.
    Run("fill 00ff00");
    EXPECT_EQ(pictureOnceIt("OK picture=unknown power=unknown by=none"), "OK picture=unknown power=unknown by=none");
    EXPECT_NE(Run("status").find("conn:      reconnecting\n"), std::string::npos);
    // Back: the reopen gives the board the picture asked for meanwhile.
    board.SetDeadPorts({});
    board.ClearOpenErrors();
    EXPECT_EQ(pictureOnceIt(green + " power=on by=user"), green + " power=on by=user");
}

// `head`, blanks, then `token`, so that the 255-character bound keeps `kept` of its characters.
std::string CutAfter(const std::string &head, const std::string &token, size_t kept) {
    // Blanks fill the gap so that the token's first `kept` characters end at character 255. For
    // "bri", "2550" and 3 that is 255 - 3 - 3 = 249 blanks, and only "255" lies inside.
    // head.size() + kept must not exceed 255, or the unsigned subtraction wraps round.
    return head + std::string(255 - head.size() - kept, ' ') + token;
}

TEST_F(HalolightCommandTest, ANumberOrColourCutByTheBoundIsRefusedNotReadShort) {
    GoOnline();
    struct Case {
        const char *label;
        std::string arguments;
        const char *reply;
    };
    // A word that runs across the bound is refused even if its kept part would be valid, since
    // "2550" read as 255 would be a different request. This applies only to words the command
    // uses; a cut in an ignored trailing word does no harm.
    const Case cases[] = {
        {"brightness 2550 kept as 255", CutAfter("bri", "2550", 3), "ERR bri requires 0..255"},
        {"colour kept as six digits", CutAfter("set 1", "ff00001", 6), "ERR set requires <idx 0..9> <6-hex>"},
        {"fill colour kept as six digits", CutAfter("fill", "ff80001", 6), "ERR fill expects 1 or 10 hex values"},
        {"subcommand kept as another", CutAfter("", "onward", 2), "ERR unknown halolight subcommand"},
        {"an ignored word may be cut", CutAfter("bri 20", "extra", 2), "OK bri=20 ceiling=50"},
        {"a number that ends at the bound is whole", CutAfter("bri", "20 x", 2), "OK bri=20 ceiling=50"},
        // The last character kept is a blank and a word starts right after the bound: the number
        // before that blank is whole.
        {"a blank exactly at the bound ends the word before it", CutAfter("bri 20", " extra", 1),
         "OK bri=20 ceiling=50"},
    };
    for (const Case &c : cases) {
        // A text that fits within the bound would not be cut, and its row would check nothing.
        ASSERT_GT(c.arguments.size(), 255u) << c.label;
        EXPECT_EQ(Run(c.arguments), c.reply) << c.label;
    }
}

TEST_F(HalolightCommandTest, NumbersAreReadAsInTheCLocaleWhateverTheHostsLocale) {
    GoOnline();
    ProcessLocale locale;
    ASSERT_TRUE(locale.Switch(kGermanLocale));
    // A no-break space (0xA0 in the host's single-byte code page) is no blank for these numbers.
    EXPECT_EQ(Run("bri \xA0"
                  "200"),
              "ERR bri requires 0..255");
    // The index word starts with the 0xA0 byte, so no digit is read and the index is 0, as with
    // "set x" above. The literal is split because "\xA05" would be read as one longer hex escape.
    EXPECT_EQ(Run("set \xA0"
                  "5 00ff00"),
              "OK set idx=0 rgb=00FF00");
    // A vertical tab is a blank in the C locale, so it is skipped and 40 is read.
    EXPECT_EQ(Run("bri \v40"), "OK bri=40 ceiling=50");
}

} // namespace
} // namespace orvane::test
