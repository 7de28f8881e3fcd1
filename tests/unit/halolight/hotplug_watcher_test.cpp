// The hot-plug re-initialisation against a scripted board, the watcher thread on the real
// platform monitor (kernel uevents on Linux, the message-only window on Windows), and the frame
// thread staying free while a slow board is opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "host/log.h"
#include "halolight/halolight_command.h"
#include "halolight/halolight_startup.h"
#include "halolight/hotplug_watcher.h"
#include "platform/hotplug_monitor.h"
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
        // As start-up leaves a Halolight that found no board.
        state.halolightDisabled = true;
        state.disableReason = "scan_no_match";
    }
    void TearDown() override {
        halolight::StopLedController(state);
        halolight::StopHotplugWatcher(state);
        host::DetachLog();
    }
    std::string Run(const char *arguments) {
        char reply[1024];
        halolight::HandleHalolightCommand(state, arguments, reply, sizeof(reply));
        return reply;
    }
    bool Logged(const std::string &line) {
        return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
    }

    RecordingLog log;
    FakeLedBoard board;
    halolight::HalolightState state;
};

TEST_F(HotplugTest, AnArrivalWhileDisabledBringsTheLedsUp) {
    board.SetPorts({"COM6"});
    auto started = Clock::now();
    halolight::HotplugReinit(state);
    EXPECT_GE(Clock::now() - started, 500ms);
    EXPECT_TRUE(Logged("Halolight hotplug: scan matched VID_303A&PID_1001 -> COM6\n"));
    EXPECT_TRUE(Logged("Halolight: hotplug re-init succeeded on COM6\n"));
    EXPECT_FALSE(state.halolightDisabled);
    EXPECT_EQ(state.comPort, "COM6");
    std::string status = Run("status");
    EXPECT_NE(status.find("conn:      open\n"), std::string::npos);
    EXPECT_EQ(status.find("err:"), std::string::npos);
    EXPECT_EQ(Run("fill ff8000"), "OK fill=FF8000 leds=10");
    EXPECT_TRUE(board.WaitFor([](FakeLedBoard &b) { return !b.frames.empty(); }, 2s));
}

TEST_F(HotplugTest, TwoBoardsAtTheArrivalUseTheLowerPort) {
    board.SetPorts({"COM12", "COM9"});
    halolight::HotplugReinit(state);
    EXPECT_TRUE(Logged("Halolight hotplug: scan matched [COM9, COM12]; using lowest COM9\n"));
    EXPECT_EQ(state.comPort, "COM9");
}

TEST_F(HotplugTest, ArrivalsThatChangeNothing) {
    board.SetPorts({"COM6"});
    // Online: not even a scan.
    state.halolightDisabled = false;
    halolight::HotplugReinit(state);
    // Network transport: ignored.
    state.halolightDisabled = true;
    state.transportKind = halolight::kTransportDdp;
    halolight::HotplugReinit(state);
    EXPECT_EQ(board.scans.load(), 0);
    EXPECT_EQ(state.ledController, nullptr);
    // No board, or one that cannot be opened: nothing logged, still disabled.
    state.transportKind = halolight::kTransportUsb;
    board.SetPorts({});
    halolight::HotplugReinit(state);
    board.SetPorts({"COM6"});
    board.SetOpenError("COM6", 5);
    halolight::HotplugReinit(state);
    EXPECT_TRUE(state.halolightDisabled);
    EXPECT_EQ(state.disableReason, "scan_no_match");
    EXPECT_FALSE(Logged("Halolight: hotplug re-init succeeded on COM6\n"));
    // The controller built for the failed open stays for the next arrival, which reuses it.
    ASSERT_NE(state.ledController, nullptr);
    halolight::LedController *kept = state.ledController.get();
    board.ClearOpenErrors();
    halolight::HotplugReinit(state);
    EXPECT_EQ(state.ledController.get(), kept);
    EXPECT_FALSE(state.halolightDisabled);
}

// A board plugged back in before its old port was let go comes back under a new name. While the
// old name is still listed the controller is left to its own retries; once it is gone, the
// arrival moves the controller to the new port, whether or not the link has noticed the loss.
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
        halolight::HotplugReinit(state);
        ASSERT_FALSE(state.halolightDisabled);
        halolight::LedController *controller = state.ledController.get();
        ASSERT_EQ(controller->GetLinkStatus(), halolight::LedLinkStatus::Open);
        if (c.linkDown) {
            // ttyACM0 cannot be reopened: the worker keeps retrying it.
            board.SetOpenError("ttyACM0", 2);
            controller->Start("ttyACM0");
            auto deadline = Clock::now() + 3s;
            while (controller->GetLinkStatus() != halolight::LedLinkStatus::Reconnecting && Clock::now() < deadline) {
                std::this_thread::sleep_for(10ms);
            }
            ASSERT_EQ(controller->GetLinkStatus(), halolight::LedLinkStatus::Reconnecting);
        }
        // Another board while the old name is still listed: left alone.
        board.SetPorts({"ttyACM0", "ttyACM1"});
        size_t opens = board.Opened().size();
        halolight::HotplugReinit(state);
        EXPECT_EQ(state.comPort, "ttyACM0");
        if (!c.linkDown) {
            EXPECT_EQ(board.Opened().size(), opens);
        }

        board.SetPorts({"ttyACM1"});
        log.lines.clear();
        halolight::HotplugReinit(state);
        EXPECT_TRUE(Logged("Halolight: hotplug re-init succeeded on ttyACM1\n"));
        EXPECT_EQ(state.ledController.get(), controller);
        EXPECT_EQ(state.comPort, "ttyACM1");
        EXPECT_EQ(board.Opened().back(), "ttyACM1");
        EXPECT_EQ(controller->GetLinkStatus(), halolight::LedLinkStatus::Open);
        EXPECT_FALSE(state.halolightDisabled);
        EXPECT_EQ(Run("fill 00ff00"), "OK fill=00FF00 leds=10");
    }
}

TEST_F(HotplugTest, AControllerLeftOnTheNetworkTransportStaysDisabled) {
    state.transportKind = halolight::kTransportAuto;
    state.ddpHost = "127.0.0.1";
    state.ledController =
        std::make_unique<halolight::LedController>(std::make_unique<halolight::WledDdpTransport>(9, 9), 50);
    board.SetPorts({"COM6"});
    halolight::HotplugReinit(state);
    EXPECT_TRUE(state.halolightDisabled);
    EXPECT_EQ(state.comPort, "COM6");
}

// The frame thread's commands take halolightLock only for short copies while a re-initialisation
// opens a board that takes a second to answer.
TEST_F(HotplugTest, CommandsNeverWaitForASlowReinitialisation) {
    board.SetPorts({"COM6"});
    board.SetOpenDelay(1000ms);
    std::thread watcher([this] { halolight::HotplugReinit(state); });
    Clock::duration longest{};
    auto until = Clock::now() + 2000ms;
    while (Clock::now() < until) {
        auto before = Clock::now();
        Run("fill ff8000");
        Run("status");
        longest = std::max(longest, Clock::now() - before);
    }
    watcher.join();
    EXPECT_FALSE(state.halolightDisabled);
    std::printf("longest pair of commands during a re-init on a 1 s board: %.1f us\n",
                std::chrono::duration<double, std::micro>(longest).count());
    EXPECT_LT(longest, 50ms);
}

TEST_F(HotplugTest, CleanupDuringAReinitialisationLeavesNoController) {
    board.SetPorts({"COM6"});
    board.SetOpenDelay(300ms);
    std::thread watcher([this] { halolight::HotplugReinit(state); });
    // Inside the slow open, which begins after the 500 ms settling wait.
    std::this_thread::sleep_for(650ms);
    halolight::StopLedController(state);
    EXPECT_EQ(state.ledController, nullptr);
    watcher.join();
    EXPECT_EQ(state.ledController, nullptr);
    EXPECT_FALSE(Logged("Halolight: hotplug re-init succeeded on COM6\n"));
}

TEST_F(HotplugTest, CleanupEndsAWaitingWatcherPromptly) {
    halolight::StartHotplugWatcher(state);
    std::this_thread::sleep_for(100ms);
    auto before = Clock::now();
    halolight::StopLedController(state);
    halolight::StopHotplugWatcher(state);
    EXPECT_LT(Clock::now() - before, 500ms);
    EXPECT_FALSE(state.hotplugThread.joinable());
    // A stop requested before the thread even waits ends it as well.
    halolight::StartHotplugWatcher(state);
    halolight::StopHotplugWatcher(state);
    EXPECT_FALSE(state.hotplugThread.joinable());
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
    for (int i = 0; i < 200; ++i) {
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
    halolight::StartHotplugWatcher(state);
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
    for (int i = 0; i < 300 && state.halolightDisabled; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard<std::mutex> guard(state.halolightLock);
    EXPECT_FALSE(state.halolightDisabled);
    EXPECT_EQ(board.scans.load(), 1);
}

TEST_F(HotplugTest, QuitMessageEndsTheWindowThread) {
    halolight::StartHotplugWatcher(state);
    HWND window = FindWatcherWindow();
    ASSERT_NE(window, nullptr);
    auto before = Clock::now();
    halolight::StopHotplugWatcher(state);
    EXPECT_LT(Clock::now() - before, 500ms);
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
    halolight::StartHotplugWatcher(state);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(TriggerUevent("/sys/class/tty/ttyS0/uevent", "add"));
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
        std::this_thread::sleep_for(10ms);
        std::lock_guard<std::mutex> guard(state.halolightLock);
        up = !state.halolightDisabled;
    }
    EXPECT_TRUE(up);
    EXPECT_GE(board.scans.load(), 1);
}
#endif

} // namespace
} // namespace orvane::test
