// The hot-plug re-initialisation against a scripted board, the watcher thread on the real
// platform monitor (kernel uevents on Linux, the message-only window on Windows), and the frame
// thread staying free while a slow board is opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "host/log.h"
#include "halolight/halolight_command.h"
#include "halolight/halolight_startup.h"
#include "halolight/halolight_link.h"
#include "halolight/hotplug_watcher.h"
#include "platform/hotplug_monitor.h"
#include "tests/support/event_wait.h"
#include "tests/support/recording_log.h"
#include "tests/support/uevent_trigger.h"
#include "tests/support/fake_led_board.h"

#if defined(_WIN32)
#include <windows.h>
#include <dbt.h>
#else
#include <unistd.h>
#endif

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class HotplugTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::AttachLog(&log);
        board.Attach(state);
        daemon.supervisorStop = true;
        // As start-up leaves a Halolight that found no board.
        state.halolightDisabled = true;
        state.disableReason = "scan_no_match";
    }
    void TearDown() override {
        halolight::StopLedController(state);
        watcher.Stop();
        host::DetachLog();
    }
    // One arrival; a Halolight it brought online gets its daemon, as the watcher's thread does.
    void Arrival() {
        if (halolight::HotplugReinit(state)) {
            ++daemonStarts;
        }
    }
    std::string Run(const char *arguments) {
        char reply[1024];
        halolight::HandleHalolightCommand(state, arguments, reply, sizeof(reply));
        return reply;
    }
    bool Logged(const std::string &line) { return log.Count(line) > 0; }
    // As start-up leaves a Halolight online on `port`, unscaled.
    void OnlineOn(const std::string &port) {
        state.ledController = std::make_unique<halolight::LedController>(halolight::MakeSerialTransport(state), 255);
        std::shared_ptr<halolight::BoardLocator> locator = halolight::SerialBoardLocator(state);
        locator->Choose(port);
        state.ledController->SetBoardLocator(locator);
        ASSERT_TRUE(state.ledController->Start(port));
        state.comPort = port;
        state.serialLink = true;
        state.halolightDisabled = false;
        state.disableReason.clear();
    }
    void Offline() {
        if (state.ledController) {
            state.ledController->Stop();
            state.ledController.reset();
        }
        state.halolightDisabled = true;
        state.serialLink = false;
    }
    size_t OpensOf(const std::string &port) {
        std::vector<std::string> opened = board.Opened();
        return static_cast<size_t>(std::count(opened.begin(), opened.end(), port));
    }

    RecordingLog log;
    FakeLedBoard board;
    halolight::HalolightState state;
    std::atomic<int> daemonStarts{0};
    // The watcher's own thread, with a daemon state that never starts one.
    halolight::DaemonState daemon;
    halolight::HotplugWatcher watcher;
};

TEST_F(HotplugTest, AnArrivalWhileDisabledBringsTheLedsUp) {
    board.SetPorts({"COM6"});
    auto started = Clock::now();
    Arrival();
    EXPECT_GE(Clock::now() - started, 500ms);
    EXPECT_TRUE(Logged("Halolight hotplug: scan matched VID_303A&PID_1001 -> COM6\n"));
    EXPECT_TRUE(Logged("Halolight: hotplug re-init succeeded on COM6\n"));
    EXPECT_FALSE(state.halolightDisabled);
    EXPECT_EQ(state.comPort, "COM6");
    std::string status = Run("status");
    EXPECT_NE(status.find("conn:      open\n"), std::string::npos);
    EXPECT_EQ(status.find("err:"), std::string::npos);
    EXPECT_EQ(Run("fill ff8000"), "OK fill=FF8000 leds=10");
    EXPECT_TRUE(board.WaitFor([](FakeLedBoard &b) { return !b.frames.empty(); }, kEventWait));
    // The companion daemon, as start-up starts it for a board that is there.
    EXPECT_EQ(daemonStarts.load(), 1);
}

TEST_F(HotplugTest, TwoBoardsAtTheArrivalUseTheLowerPort) {
    board.SetPorts({"COM12", "COM9"});
    Arrival();
    EXPECT_TRUE(Logged("Halolight hotplug: scan matched [COM9, COM12]; using lowest COM9\n"));
    EXPECT_EQ(state.comPort, "COM9");
}

TEST_F(HotplugTest, ArrivalsThatChangeNothing) {
    board.SetPorts({"COM6"});
    // Online: not even a scan.
    state.halolightDisabled = false;
    Arrival();
    // Network transport: ignored.
    state.halolightDisabled = true;
    state.transportKind = halolight::kTransportDdp;
    Arrival();
    EXPECT_EQ(board.scans.load(), 0);
    EXPECT_EQ(state.ledController, nullptr);
    // No board, or one that cannot be opened: nothing logged, still disabled, and the reason is
    // the port's open error once there is a port.
    state.transportKind = halolight::kTransportUsb;
    board.SetPorts({});
    Arrival();
    EXPECT_EQ(state.disableReason, "scan_no_match");
    board.SetPorts({"COM6"});
    board.SetOpenError("COM6", 5);
    Arrival();
    EXPECT_TRUE(state.halolightDisabled);
    EXPECT_EQ(state.disableReason, "open_err_5");
    EXPECT_FALSE(Logged("Halolight: hotplug re-init succeeded on COM6\n"));
    EXPECT_EQ(daemonStarts.load(), 0);
    // The controller built for the failed open stays for the next arrival, which reuses it.
    ASSERT_NE(state.ledController, nullptr);
    halolight::LedController *kept = state.ledController.get();
    board.ClearOpenErrors();
    Arrival();
    EXPECT_EQ(state.ledController.get(), kept);
    EXPECT_FALSE(state.halolightDisabled);
}

// A board plugged back in before its old port was let go comes back under a new name. While the
// old name is still listed the controller is left to its own retries; once it is gone, the
// arrival moves the controller to the new port, whether or not the link has noticed the loss.
// Another board, there while the old name was, is never taken.
TEST_F(HotplugTest, ALostSerialPortThatCameBackUnderANewNameIsTakenOver) {
    struct Case {
        const char *name;
        bool linkDown;
    };
    for (const Case &c : {Case{"link down", true}, Case{"loss not noticed yet", false}}) {
        SCOPED_TRACE(c.name);
        board.ClearOpenErrors();
        board.SetPorts({"ttyACM0"});
        state.halolightDisabled = true;
        Arrival();
        ASSERT_FALSE(state.halolightDisabled);
        halolight::LedController *controller = state.ledController.get();
        ASSERT_EQ(controller->GetLinkStatus(), halolight::LedLinkStatus::Open);
        if (c.linkDown) {
            // ttyACM0 cannot be reopened: the worker keeps retrying it.
            board.SetOpenError("ttyACM0", 2);
            controller->Start("ttyACM0");
            auto deadline = Clock::now() + kEventWait;
            while (controller->GetLinkStatus() != halolight::LedLinkStatus::Reconnecting && Clock::now() < deadline) {
                std::this_thread::sleep_for(10ms);
            }
            ASSERT_EQ(controller->GetLinkStatus(), halolight::LedLinkStatus::Reconnecting);
        }
        // Another board while the old name is still listed: left alone.
        board.SetPorts({"ttyACM0", "ttyACM2"});
        size_t opens = board.Opened().size();
        Arrival();
        EXPECT_EQ(state.comPort, "ttyACM0");
        if (!c.linkDown) {
            EXPECT_EQ(board.Opened().size(), opens);
        }

        board.SetPorts({"ttyACM1", "ttyACM2"});
        log.Clear();
        int daemons = daemonStarts.load();
        Arrival();
        // The Halolight never went offline: a take-over, not a re-initialisation.
        EXPECT_TRUE(Logged("Halolight: board taken over on ttyACM1 (ttyACM0 is gone)\n"));
        EXPECT_FALSE(Logged("Halolight: hotplug re-init succeeded on ttyACM1\n"));
        EXPECT_EQ(daemonStarts.load(), daemons);
        EXPECT_EQ(state.ledController.get(), controller);
        EXPECT_EQ(state.comPort, "ttyACM1");
        EXPECT_EQ(board.Opened().back(), "ttyACM1");
        EXPECT_EQ(OpensOf("ttyACM2"), 0u);
        EXPECT_EQ(controller->GetLinkStatus(), halolight::LedLinkStatus::Open);
        EXPECT_FALSE(state.halolightDisabled);
        EXPECT_EQ(Run("fill 00ff00"), "OK fill=00FF00 leds=10");
    }
}

// A working link is never moved: a controller whose port is still there stays on it, even when
// the scan does not list that port (a board with other USB IDs, set in halolight_com_port) and
// even when its link is down. Once its port is gone it moves only to a board that appeared since,
// never to one that was there all along.
TEST_F(HotplugTest, AnArrivalNeverMovesAControllerWhosePortIsThere) {
    for (bool linkDown : {false, true}) {
        SCOPED_TRACE(linkDown ? "link down" : "link open");
        Offline();
        board.ClearOpenErrors();
        board.SetOtherPorts({"ttyUSB5"});
        board.SetPorts({"ttyACM0"});
        OnlineOn("ttyUSB5");
        halolight::LedController *controller = state.ledController.get();
        if (linkDown) {
            board.SetOpenError("ttyUSB5", EIO);
            controller->Start("ttyUSB5");
        }
        size_t opens = OpensOf("ttyACM0");
        Arrival();
        EXPECT_EQ(OpensOf("ttyACM0"), opens);
        EXPECT_EQ(state.comPort, "ttyUSB5");
        EXPECT_EQ(state.ledController.get(), controller);
        if (!linkDown) {
            EXPECT_EQ(controller->GetLinkStatus(), halolight::LedLinkStatus::Open);
        }

        log.Clear();
        board.SetOtherPorts({});
        Arrival();
        EXPECT_EQ(state.comPort, "ttyUSB5");
        EXPECT_EQ(OpensOf("ttyACM0"), opens);
        EXPECT_EQ(log.Count("Halolight: the board on ttyACM0 was there before ttyUSB5 was lost: left alone\n"), 1u);

        board.SetPorts({"ttyACM0", "ttyACM3"});
        Arrival();
        EXPECT_EQ(state.comPort, "ttyACM3");
        EXPECT_EQ(state.ledController.get(), controller);
        EXPECT_EQ(OpensOf("ttyACM0"), opens);
        EXPECT_TRUE(Logged("Halolight: board taken over on ttyACM3 (ttyUSB5 is gone)\n"));
        EXPECT_FALSE(Logged("Halolight: hotplug re-init succeeded on ttyACM3\n"));
        EXPECT_EQ(daemonStarts.load(), 0);
    }
}

// Two boards with the board's USB ids on a desk, the Halolight on the first. That board is
// unplugged (arrivals meanwhile, and the worker's reopens, find only the other one) and plugged
// back in, under its old name or a new one, with and without serial numbers: the link never moves
// to the other board, and follows the first.
TEST_F(HotplugTest, TheLinkFollowsTheChosenBoardNeverTheOtherOne) {
    struct Case {
        const char *name;
        const char *first; // serial numbers; "" for a board without one
        const char *second;
        bool pinned;        // chosen by halolight_com_port, not as the scan's lowest
        const char *backOn; // the first board's name when it is back
    };
    const Case cases[] = {
        {"serials, old name", "A1", "B2", false, "ttyACM0"},
        {"serials, new name", "A1", "B2", false, "ttyACM2"},
        {"no serials, old name", "", "", false, "ttyACM0"},
        {"no serials, new name", "", "", false, "ttyACM2"},
        {"only the other has one, new name", "", "B2", false, "ttyACM2"},
        {"only the first has one, new name", "A1", "", false, "ttyACM2"},
        {"pinned, serials, new name", "A1", "B2", true, "ttyACM2"},
        {"pinned, no serials, old name", "", "", true, "ttyACM0"},
    };
#if defined(_WIN32)
    const uint32_t gone = ERROR_FILE_NOT_FOUND;
#else
    const uint32_t gone = ENOENT;
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Offline();
        state.ledController.reset();
        state.boardLocator.reset();
        state.configuredPort = c.pinned ? "ttyACM0" : "";
        state.brightnessCeiling = 255;
        board.ClearOpenErrors();
        board.SetDeadPorts({});
        board.SetBoards({{"ttyACM0", c.first}, {"ttyACM1", c.second}});
        Arrival();
        ASSERT_FALSE(state.halolightDisabled);
        ASSERT_EQ(state.comPort, "ttyACM0");
        const size_t otherOpens = OpensOf("ttyACM1");

        // Unplugged: its port is gone and cannot be opened; a picture asked for meanwhile finds the
        // link dead. An arrival (any tty) comes while only the other board is there.
        board.SetBoards({{"ttyACM1", c.second}});
        board.SetOpenError("ttyACM0", gone);
        board.SetDeadPorts({"ttyACM0"});
        EXPECT_EQ(Run("fill 123456"), "OK fill=123456 leds=10");
        Arrival();
        // The worker's reopens look too, once a second: two of them.
        const int scans = board.scans.load();
        for (auto deadline = Clock::now() + kEventWait; board.scans.load() < scans + 2 && Clock::now() < deadline;) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_GE(board.scans.load(), scans + 2);
        EXPECT_EQ(OpensOf("ttyACM1"), otherOpens);
        EXPECT_EQ(state.comPort, "ttyACM0");
        EXPECT_NE(Run("status").find("conn:      reconnecting\n"), std::string::npos);

        // Back, and an arrival for it.
        const std::string back = c.backOn;
        board.ClearOpenErrors();
        board.SetDeadPorts({});
        board.ClearSent();
        board.SetBoards({{back, c.first}, {"ttyACM1", c.second}});
        Arrival();
        auto deadline = Clock::now() + kEventWait;
        while (state.ledController->GetLinkStatus() != halolight::LedLinkStatus::Open && Clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(state.ledController->GetLinkStatus(), halolight::LedLinkStatus::Open);
        EXPECT_EQ(state.ledController->Target(), back);
        EXPECT_EQ(OpensOf("ttyACM1"), otherOpens);
        // The picture asked for while it was away.
        EXPECT_TRUE(board.WaitFor(
            [](FakeLedBoard &b) {
                return !b.frames.empty() && b.frames.back()[0] == 0x12 && b.frames.back()[2] == 0x56;
            },
            kEventWait));
        // A later arrival publishes where the worker went, if the worker got there first.
        Arrival();
        EXPECT_EQ(state.comPort, back);
        EXPECT_NE(Run("status").find("conn:      open\n"), std::string::npos);
    }
}

// The worker's own reopens find the board the same way, with no arrival seen: its old name, taken
// by another board, is left closed, and the board is followed to its new name.
TEST_F(HotplugTest, TheWorkersReopenFollowsTheBoardBySerialNumber) {
    state.brightnessCeiling = 255;
    board.SetBoards({{"ttyACM0", "A1"}});
    Arrival();
    ASSERT_FALSE(state.halolightDisabled);
    EXPECT_TRUE(Logged("Halolight: the board on ttyACM0 has USB serial number A1\n"));

    board.SetDeadPorts({"ttyACM0"});
    board.SetBoards({{"ttyACM0", "C3"}});
    const size_t opens = OpensOf("ttyACM0");
    EXPECT_EQ(Run("fill 123456"), "OK fill=123456 leds=10");
    const std::string leftAlone = "Halolight: the board on ttyACM0 has USB serial number C3, the chosen board's is A1: "
                                  "left alone\n";
    auto deadline = Clock::now() + kEventWait;
    while (!Logged(leftAlone) && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    const int scans = board.scans.load();
    while (board.scans.load() < scans + 2 && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(log.Count(leftAlone), 1u);
    EXPECT_EQ(OpensOf("ttyACM0"), opens);

    board.SetDeadPorts({});
    board.ClearSent();
    board.SetBoards({{"ttyACM0", "C3"}, {"ttyACM3", "A1"}});
    // Logged once the board took what it was given back.
    const std::string takenOver = "Halolight: board taken over on ttyACM3 (it left ttyACM0)\n";
    deadline = Clock::now() + kEventWait;
    while (!Logged(takenOver) && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(log.Count(takenOver), 1u);
    EXPECT_TRUE(Logged("Halolight: the board with USB serial number A1 is on ttyACM3 now\n"));
    EXPECT_EQ(state.ledController->Target(), "ttyACM3");
    EXPECT_EQ(state.ledController->GetLinkStatus(), halolight::LedLinkStatus::Open);
    EXPECT_FALSE(Logged("Halolight: link to ttyACM3 restored\n"));
    EXPECT_NE(Run("status").find("port     : ttyACM3\n"), std::string::npos);
    EXPECT_EQ(OpensOf("ttyACM0"), opens);
    std::lock_guard<std::mutex> guard(board.lock);
    ASSERT_FALSE(board.frames.empty());
    EXPECT_EQ(board.frames.back()[0], 0x12);
}

// A board taken over under a new name shows what it showed, as a reopened one does: its power
// state, brightness and picture. A port that opens but takes no write is no take-over.
TEST_F(HotplugTest, ABoardTakenOverUnderANewNameShowsWhatItShowed) {
    struct Case {
        const char *name;
        std::vector<const char *> commands;
        bool on;
    };
    const Case cases[] = {
        {"lit", {"bri 40", "fill 112233"}, true},
        {"switched off", {"bri 40", "fill 112233", "off"}, false},
    };
    const std::vector<uint8_t> picture = {0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x11,
                                          0x22, 0x33, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x11, 0x22,
                                          0x33, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Offline();
        board.SetDeadPorts({});
        board.SetPorts({"ttyACM0"});
        OnlineOn("ttyACM0");
        board.ClearSent();
        for (const char *command : c.commands) {
            EXPECT_EQ(Run(command).rfind("OK", 0), 0u) << command;
        }
        size_t powers = c.on ? 1 : 2;
        ASSERT_TRUE(board.WaitFor(
            [&](FakeLedBoard &b) {
                return b.frames.size() == 1 && b.brightness.size() == 1 && b.power.size() == powers;
            },
            kEventWait));
        board.ClearSent();

        board.SetPorts({"ttyACM1"});
        log.Clear();
        Arrival();
        ASSERT_TRUE(Logged("Halolight: board taken over on ttyACM1 (ttyACM0 is gone)\n"));
        // Restored before Start returned.
        std::lock_guard<std::mutex> guard(board.lock);
        EXPECT_EQ(board.power, std::vector<bool>{c.on});
        // Switched off, the brightness waits for the next on: sent to WLED alone, it would switch
        // the board on.
        EXPECT_EQ(board.brightness, c.on ? std::vector<int>{40} : std::vector<int>{});
        EXPECT_EQ(board.frames,
                  c.on ? std::vector<std::vector<uint8_t>>{picture} : std::vector<std::vector<uint8_t>>{});
    }

    // Moved on to a board that takes no write: the loss is told, not a take-over.
    board.SetDeadPorts({"ttyACM2"});
    board.SetPorts({"ttyACM2"});
    log.Clear();
    Arrival();
    EXPECT_EQ(state.comPort, "ttyACM2");
    EXPECT_FALSE(Logged("Halolight: board taken over on ttyACM2 (ttyACM1 is gone)\n"));
    EXPECT_FALSE(Logged("Halolight: hotplug re-init succeeded on ttyACM2\n"));
    EXPECT_TRUE(Logged("Halolight: link to ttyACM2 lost (err=0)\n"));
    EXPECT_FALSE(state.halolightDisabled);
}

// Linux: the kernel announces a port before udev has applied its permissions (or, without
// devtmpfs, made its node). An open refused for such a reason is tried again every 100 ms for
// 3 s of the watcher's clock, with halolightLock free meanwhile; other errors are not retried.
TEST_F(HotplugTest, AnOpenRefusedRightAfterTheArrivalIsTriedAgain) {
    Clock::time_point now = Clock::now();
    int pauses = 0;
    bool lockFree = true;
    state.hardware.now = [&now] { return now; };
    state.hardware.pause = [&](std::chrono::milliseconds pause) {
        if (pauses++ == 0) {
            // A command on the frame thread is answered during the retries.
            auto status = std::async(std::launch::async, [this] { return Run("status"); });
            lockFree = status.wait_for(kEventWait) == std::future_status::ready;
        }
        now += pause;
    };
    struct Case {
        const char *name;
        uint32_t error;
        int failures; // < 0: every open fails
        bool up;
        int pauses;
    };
#if defined(_WIN32)
    const Case cases[] = {
        {"access denied", ERROR_ACCESS_DENIED, -1, false, 0},
        {"not found", ERROR_FILE_NOT_FOUND, -1, false, 0},
    };
#else
    const Case cases[] = {
        {"no access until udev's ACL, 1 s later", EACCES, 10, true, 10},
        {"not permitted yet", EPERM, 2, true, 2},
        {"no node yet", ENOENT, 3, true, 3},
        {"no access within 3 s", EACCES, -1, false, 30},
        {"busy", EBUSY, -1, false, 0},
    };
#endif
    board.SetPorts({"ttyACM0"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Offline();
        log.Clear();
        pauses = 0;
        board.SetOpenError("ttyACM0", c.error, c.failures);
        Arrival();
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(!state.halolightDisabled, c.up);
        EXPECT_EQ(Logged("Halolight: hotplug re-init succeeded on ttyACM0\n"), c.up);
        EXPECT_TRUE(lockFree);
    }
}

#if !defined(_WIN32)
// The retries never hold up Cleanup: its stop ends them at once, and nothing is started after.
TEST_F(HotplugTest, CleanupEndsTheRetriesOfARefusedOpen) {
    board.SetPorts({"ttyACM0"});
    board.SetOpenError("ttyACM0", EACCES);
    std::thread watcher([this] { Arrival(); });
    ASSERT_TRUE(board.WaitFor([](FakeLedBoard &b) { return b.opened.size() >= 3; }, kEventWait));
    {
        std::lock_guard<std::mutex> guard(state.halolightLock);
        EXPECT_TRUE(state.reinitRunning) << "the arrival is still being retried";
    }
    size_t opensBeforeStop = OpensOf("ttyACM0");
    halolight::StopLedController(state);
    watcher.join();
    // At most the open under way when the stop came; retries that went on would be up to 31.
    EXPECT_LE(OpensOf("ttyACM0"), opensBeforeStop + 1);
    EXPECT_EQ(state.ledController, nullptr);
    EXPECT_TRUE(state.halolightDisabled);
}
#endif

// A take-over whose open fails is a loss: logged once, commands are taken meanwhile, and the
// return is logged once and shows what was asked for.
TEST_F(HotplugTest, ATakeOverWhoseOpenFailsIsALossAndItsReturnIsLogged) {
#if defined(_WIN32)
    const uint32_t refused = ERROR_ACCESS_DENIED;
#else
    const uint32_t refused = EBUSY;
#endif
    board.SetPorts({"ttyACM0"});
    OnlineOn("ttyACM0");
    board.SetPorts({"ttyACM1"});
    board.SetOpenError("ttyACM1", refused);
    log.Clear();
    Arrival();
    const std::string lost = "Halolight: link to ttyACM1 lost (err=" + std::to_string(refused) + ")\n";
    EXPECT_EQ(log.Count(lost), 1u);
    EXPECT_FALSE(state.halolightDisabled);
    EXPECT_NE(Run("status").find("conn:      reconnecting\n"), std::string::npos) << Run("status");
    EXPECT_EQ(Run("fill 00ff00"), "OK fill=00FF00 leds=10");
    board.ClearSent();
    board.ClearOpenErrors();
    EXPECT_TRUE(board.WaitFor([](FakeLedBoard &b) { return !b.frames.empty(); }, kEventWait));
    auto deadline = Clock::now() + kEventWait;
    while (!Logged("Halolight: link to ttyACM1 restored\n") && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(log.Count("Halolight: link to ttyACM1 restored\n"), 1u);
    EXPECT_EQ(log.Count(lost), 1u);
}

// A late board whose node is still refused after the retries is not given up: its controller
// keeps trying, the reason shown meanwhile is that port's open error (not the "scan_no_match" of
// before the arrival), and the Halolight comes online (with its daemon) once the node opens.
TEST_F(HotplugTest, ALateBoardStillRefusedAfterTheRetriesComesOnlineWhenItOpens) {
    Clock::time_point now = Clock::now();
    state.hardware.now = [&now] { return now; };
    state.hardware.pause = [&now](std::chrono::milliseconds pause) { now += pause; };
    board.SetPorts({"ttyACM0"});
#if defined(_WIN32)
    const uint32_t refused = ERROR_ACCESS_DENIED;
#else
    const uint32_t refused = EACCES;
#endif
    board.SetOpenError("ttyACM0", refused);
    Arrival();
    EXPECT_TRUE(state.halolightDisabled);
    const std::string reason = "open_err_" + std::to_string(refused);
    EXPECT_EQ(Run("on"), "ERR halolight disabled (" + reason + ")");
    EXPECT_NE(Run("status").find("err:       " + reason + "\n"), std::string::npos) << Run("status");
    EXPECT_FALSE(halolight::ServiceHalolightLink(state));
    board.ClearOpenErrors();
    ASSERT_NE(state.ledController, nullptr);
    auto deadline = Clock::now() + kEventWait;
    while (state.ledController->GetLinkStatus() != halolight::LedLinkStatus::Open && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(daemonStarts.load(), 0) << "the arrival did not bring it up";
    EXPECT_TRUE(halolight::ServiceHalolightLink(state)) << "the frame does, and starts the daemon";
    EXPECT_FALSE(state.halolightDisabled);
    EXPECT_TRUE(Logged("Halolight: online via USB on ttyACM0\n"));
    EXPECT_EQ(Run("fill ff8000"), "OK fill=FF8000 leds=10");
}

// A board with other USB ids, pinned by "halolight_com_port": an arrival looks at that port first,
// as start-up does, and brings it up.
TEST_F(HotplugTest, AnArrivalFindsTheConfiguredPortOfABoardWithOtherIds) {
    state.configuredPort = "ttyUSB3";
    board.SetOtherPorts({"ttyUSB3"});
    Arrival();
    EXPECT_TRUE(Logged("Halolight hotplug: configured port ttyUSB3 is present\n"));
    EXPECT_TRUE(Logged("Halolight: hotplug re-init succeeded on ttyUSB3\n"));
    EXPECT_FALSE(state.halolightDisabled);
    EXPECT_EQ(state.comPort, "ttyUSB3");
    EXPECT_EQ(daemonStarts.load(), 1);
}

// Under "auto" start-up keeps a network controller waiting for a board that did not answer. A
// serial board that arrives meanwhile is still found first: it gets a serial controller of its
// own, which takes the waiting one's place (that one was never to open a serial port).
TEST_F(HotplugTest, UnderAutoASerialArrivalReplacesTheWaitingNetworkController) {
    state.transportKind = halolight::kTransportAuto;
    state.ddpHost = "127.0.0.1";
    state.disableReason = "ddp_probe_timeout";
    state.ledController =
        std::make_unique<halolight::LedController>(std::make_unique<halolight::WledDdpTransport>(9, 9), 50);
    ASSERT_FALSE(state.ledController->Start("127.0.0.1", false));
    state.awaitingLink = true;
    board.SetPorts({"COM6"});
    Arrival();
    EXPECT_FALSE(state.halolightDisabled);
    EXPECT_TRUE(state.serialLink);
    EXPECT_EQ(state.comPort, "COM6");
    EXPECT_TRUE(Logged("Halolight: hotplug re-init succeeded on COM6\n"));
    EXPECT_EQ(daemonStarts.load(), 1);
    EXPECT_EQ(Run("fill ff8000"), "OK fill=FF8000 leds=10");
}

// The frame thread's commands take halolightLock only for short copies while a re-initialisation
// opens a board that has not answered yet: the probe's open, then the controller's own.
TEST_F(HotplugTest, CommandsNeverWaitForASlowReinitialisation) {
    board.SetPorts({"COM6"});
    board.HoldOpens();
    std::thread watcher([this] { Arrival(); });
    auto commandsAnswered = [this] {
        auto commands = std::async(std::launch::async, [this] {
            Run("fill ff8000");
            return Run("status");
        });
        return commands.wait_for(kEventWait) == std::future_status::ready;
    };
    for (size_t opened = 0; opened < 2; ++opened) {
        SCOPED_TRACE(opened == 0 ? "the probe's open" : "the controller's open");
        ASSERT_TRUE(board.WaitFor([opened](FakeLedBoard &b) { return b.opensHeld == 1 && b.opened.size() == opened; },
                                  kEventWait));
        // A lock held across the open would hold the commands until the board answers.
        EXPECT_TRUE(commandsAnswered());
        board.LetOpensThrough(1);
    }
    board.LetOpensThrough();
    watcher.join();
    EXPECT_FALSE(state.halolightDisabled);
}

TEST_F(HotplugTest, CleanupDuringAReinitialisationLeavesNoController) {
    board.SetPorts({"COM6"});
    board.HoldOpens();
    std::thread watcher([this] { Arrival(); });
    ASSERT_TRUE(board.WaitFor([](FakeLedBoard &b) { return b.opensHeld == 1; }, kEventWait));
    // Cleanup comes while the board is being opened; it waits for the re-initialisation.
    std::thread cleanup([this] { halolight::StopLedController(state); });
    while (!state.hotplugStop.load()) {
        std::this_thread::yield();
    }
    board.LetOpensThrough();
    cleanup.join();
    EXPECT_EQ(state.ledController, nullptr);
    watcher.join();
    EXPECT_EQ(state.ledController, nullptr);
    EXPECT_FALSE(Logged("Halolight: hotplug re-init succeeded on COM6\n"));
}

TEST_F(HotplugTest, CleanupEndsAWaitingWatcherPromptly) {
    watcher.Start(state, daemon);
    std::this_thread::sleep_for(100ms);
    halolight::StopLedController(state);
    // The watcher's wait has no time-out: a stop that did not wake it would never be joined.
    watcher.Stop();
    EXPECT_FALSE(watcher.Running());
    // A stop requested before the thread even waits ends it as well.
    watcher.Start(state, daemon);
    watcher.Stop();
    EXPECT_FALSE(watcher.Running());
}

// Whether the Halolight comes up within a generous wait.
bool ComesUp(halolight::HalolightState &state, std::chrono::milliseconds wait) {
    for (auto deadline = Clock::now() + wait;; std::this_thread::sleep_for(10ms)) {
        {
            std::lock_guard<std::mutex> guard(state.halolightLock);
            if (!state.halolightDisabled) {
                return true;
            }
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
}

#if defined(_WIN32)
// The watcher window of this process (other test processes have theirs on the same desktop).
HWND OwnWatcherWindow() {
    HWND window = nullptr;
    while ((window = FindWindowExA(HWND_MESSAGE, window, "OrvaneHalolightHotplug", nullptr)) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) {
            return window;
        }
    }
    return nullptr;
}

HWND FindWatcherWindow() {
    for (auto deadline = Clock::now() + kEventWait; Clock::now() < deadline;) {
        if (HWND window = OwnWatcherWindow()) {
            return window;
        }
        Sleep(10);
    }
    return nullptr;
}

// The message-only window for real: arrivals of device interfaces re-initialise, other device
// types do not, and the quit message ends the thread.
TEST_F(HotplugTest, MessageOnlyWindowTakesInterfaceArrivals) {
    board.SetPorts({"COM6"});
    watcher.Start(state, daemon);
    HWND window = FindWatcherWindow();
    ASSERT_NE(window, nullptr);
    DEV_BROADCAST_HDR volume{};
    volume.dbch_size = sizeof(volume);
    volume.dbch_devicetype = DBT_DEVTYP_VOLUME;
    SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
    SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(board.scans.load(), 0);
    DEV_BROADCAST_DEVICEINTERFACE_A arrival{};
    arrival.dbcc_size = sizeof(arrival);
    arrival.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival));
    EXPECT_TRUE(ComesUp(state, kEventWait));
    // One re-initialisation for the one arrival.
    EXPECT_EQ(log.Count("Halolight hotplug: scan matched VID_303A&PID_1001 -> COM6\n"), 1u);
}

TEST_F(HotplugTest, QuitMessageEndsTheWindowThread) {
    watcher.Start(state, daemon);
    HWND window = FindWatcherWindow();
    ASSERT_NE(window, nullptr);
    // GetMessage has no time-out: a quit message that did not end the loop would never be joined.
    watcher.Stop();
    EXPECT_EQ(OwnWatcherWindow(), nullptr);
}
#else
TEST(UeventFilter, OnlyTtyAdditionsCount) {
    using std::string_literals::operator""s;
    struct Case {
        std::string message;
        bool arrival;
    };
    const Case cases[] = {
        {"add@/devices/x/tty/ttyACM0\0ACTION=add\0DEVPATH=/devices/x/tty/ttyACM0\0SUBSYSTEM=tty\0DEVNAME=ttyACM0\0"s,
         true},
        {"SUBSYSTEM=tty\0ACTION=add"s, true}, // the last field needs no zero byte
        {"change@/devices/x\0ACTION=change\0SUBSYSTEM=tty\0"s, false},
        {"remove@/devices/x\0ACTION=remove\0SUBSYSTEM=tty\0"s, false},
        {"add@/devices/x\0ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"s, false},
        {"add@/devices/x\0ACTION=add\0SUBSYSTEM=ttyx\0"s, false},
        {"add@/devices/x\0ACTION=added\0SUBSYSTEM=tty\0"s, false},
        {"add@/devices/x/tty/ttyACM0\0"s, false}, // the header alone says nothing
        {""s, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::HotplugMonitor::IsTtyAddEvent(c.message.data(), c.message.size()), c.arrival) << c.message;
    }
}

using orvane::test::TriggerUevent;

TEST_F(HotplugTest, KernelTtyAddEventReinitialises) {
    if (geteuid() != 0 || access("/sys/class/tty/ttyS0/uevent", W_OK) != 0) {
        GTEST_SKIP() << "needs root and /sys/class/tty/ttyS0 to make the kernel send a tty uevent";
    }
    board.SetPorts({"ttyACM0"});
    watcher.Start(state, daemon);
    std::this_thread::sleep_for(100ms); // the socket is usually bound by then
    // An event sent before the watcher's socket is bound is not seen: sent again until one is.
    bool up = false;
    for (auto deadline = Clock::now() + kEventWait; !up && Clock::now() < deadline;) {
        ASSERT_TRUE(TriggerUevent("/sys/class/tty/ttyS0/uevent", "add"));
        up = ComesUp(state, 2s);
    }
    EXPECT_TRUE(up);
    EXPECT_GE(board.scans.load(), 1);
}
#endif

} // namespace
} // namespace orvane::test
