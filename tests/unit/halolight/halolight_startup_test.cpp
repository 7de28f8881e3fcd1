// Halolight start-up against scripted settings and a scripted board: the settings table, the
// transport selection, its log lines and reasons, and the outcome in the state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/log.h"
#include "host/host_context.h"
#include "halolight/halolight_command.h"
#include "halolight/halolight_link.h"
#include "halolight/halolight_startup.h"
#include "halolight/hotplug_watcher.h"
#include "sim/fake_host.h"
#include "sim/loopback_board.h"
#include "tests/support/event_wait.h"
#include "tests/support/fake_led_board.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

// Runs StartHalolight against a FakeHost, which supplies the settings and collects the log, and a
// FakeLedBoard, which Attach ties to the state. A test scripts settings and ports first, calls
// Start, then compares three views of the result: the fields of the state, the log lines and the
// reply to the status command. Tests that need a special transport replace a factory in
// state.hardware before Start. The last test goes on past a failed start and calls
// ServiceHalolightLink until the late link counts as online. A controller must be stopped before
// the board or network it talks to is destroyed.
class HalolightStartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This comes first because the log and the settings are both taken from the context. A
        // failure here leaves SetUp at once, and gtest then skips the test body but still runs
        // TearDown.
        ASSERT_EQ(context.Setup(host.Context()), vr::VRInitError_None);
        host::AttachLog(context.DriverLog());
        board.Attach(state);
    }
    void TearDown() override {
        // Members are destroyed in reverse order, so board goes before state; a controller left in
        // state would outlive the board behind its transport. Some tests have already stopped it
        // themselves, so this call must also work on a stopped state.
        halolight::StopLedController(state);
        host::DetachLog();
    }
    bool Start() { return halolight::StartHalolight(state, context.Settings()); }
    std::string Status() {
        char reply[1024];
        halolight::HandleHalolightCommand(state, "status", reply, sizeof(reply));
        return reply;
    }
    // The Halolight lines in the order they were logged.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const std::string &line : host.LogLines()) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The kept lines still have their newline, which is why the expected texts end
            // in one.
            if (line.rfind("Halolight", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    FakeHost host;
    host::HostContext context;
    halolight::HalolightState state;
    FakeLedBoard board;
};

TEST_F(HalolightStartupTest, CeilingIsClampedAndMissingGivesFifty) {
    struct Case {
        bool present;
        int32_t value;
        uint32_t expected;
    };
    // The range is 1 to 255: both 0 and -7 are raised to 1, 300 is cut to 255, and 77 passes
    // unchanged. In the first case the value is never handed to the host; the failed read gives
    // 50.
    for (Case c : {Case{false, 0, 50}, Case{true, 0, 1}, Case{true, 300, 255}, Case{true, -7, 1}, Case{true, 77, 77}}) {
        // A new state for each case keeps one result from passing for the next. The host is
        // shared, so each round overwrites the setting or its error.
        halolight::HalolightState fresh;
        board.Attach(fresh);
        if (c.present) {
            host.SetSetting("halolight_brightness_ceiling", c.value);
        } else {
            host.SetSettingError("halolight_brightness_ceiling", vr::VRSettingsError_UnsetSettingHasNoDefault);
        }
        // The result is ignored: no port is scripted, so the start finds no board, yet the ceiling
        // must be stored all the same.
        halolight::StartHalolight(fresh, context.Settings());
        EXPECT_EQ(fresh.brightnessCeiling, c.expected) << c.value;
        // TearDown stops only the fixture's own state, so each local one is stopped before it goes
        // out of scope.
        halolight::StopLedController(fresh);
    }
}

TEST_F(HalolightStartupTest, TransportWordsAreExactAndCaseSensitive) {
    struct Case {
        const char *text; // null: the read fails
        uint32_t kind;
        const char *logged;
    };
    // Only the exact lower-case words select 1 or 2. Another word such as "DDP" or "serial" acts
    // as 0 but is logged as it was written, while a failed read is logged as usb.
    const Case cases[] = {{"ddp", 1, "ddp"}, {"auto", 2, "auto"},     {"usb", 0, "usb"},
                          {"USB", 0, "USB"}, {"DDP", 0, "DDP"},       {"Auto", 0, "Auto"},
                          {"", 0, "usb"},    {"serial", 0, "serial"}, {nullptr, 0, "usb"}};
    for (const Case &c : cases) {
        halolight::HalolightState fresh;
        board.Attach(fresh);
        // Several cases expect the same usb line, so a line left from an earlier case could
        // satisfy a later one.
        host.ClearLog();
        if (c.text != nullptr) {
            host.SetSetting("halolight_transport", std::string(c.text));
        } else {
            host.SetSettingError("halolight_transport", vr::VRSettingsError_ReadFailed);
        }
        halolight::StartHalolight(fresh, context.Settings());
        EXPECT_EQ(fresh.transportKind, c.kind) << (c.text ? c.text : "(error)");
        // The text stops before the ceiling field, so this relies on HasLogLine accepting part of
        // a line.
        EXPECT_TRUE(host.HasLogLine(std::string("Halolight: transport=") + c.logged + " ddp_host=''"))
            << (c.text ? c.text : "(error)");
        halolight::StopLedController(fresh);
    }
}

TEST_F(HalolightStartupTest, AutoWithNoBoardAndNoHostIsDisabledWithTheNetworkReason) {
    host.SetSetting("halolight_transport", std::string("auto"));
    EXPECT_FALSE(Start());
    // The whole list is compared, so an extra, missing or reordered line fails. The USB reason
    // appears only in the fall-through line; the reason that is kept is the network's.
    std::vector<std::string> expected = {
        "Halolight: transport=auto ddp_host='' ceiling=50 com_port=''\n",
        "Halolight: auto USB failed (scan_no_match); falling through to DDP\n",
        "Halolight: disabled (reason=no_ddp_host_configured); registering hotplug watcher\n",
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_TRUE(state.halolightDisabled);
    // With no host configured there is nothing to retry, so no controller is left waiting, unlike
    // a configured network board that fails its probe.
    EXPECT_EQ(state.ledController, nullptr);
    EXPECT_EQ(Status(), "transport: auto\nconn:      disabled\nhost     : \nbri:       0\nceiling:   50\n"
                        "leds:      10\nerr:       no_ddp_host_configured\n");
}

TEST_F(HalolightStartupTest, ConfiguredPortFailingHandsOverToTheScan) {
    host.SetSetting("halolight_com_port", std::string("COM7"));
    board.SetOpenError("COM7", 2);
    board.SetPorts({"COM3"});
    EXPECT_TRUE(Start());
    std::vector<std::string> expected = {
        "Halolight: transport=usb ddp_host='' ceiling=50 com_port='COM7'\n",
        "Halolight: configured COM port 'COM7' failed (err=2); falling through to VID/PID scan\n",
        "Halolight: scan matched VID_303A&PID_1001 -> COM3\n",
        "Halolight: online via USB on COM3\n",
    };
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(state.comPort, "COM3");
    EXPECT_FALSE(state.halolightDisabled);
    // The configured port's error 2 is only logged; once the scan succeeds it must not remain as a
    // reason.
    EXPECT_TRUE(state.disableReason.empty());
    // Probe, then the controller's own open.
    EXPECT_EQ(board.Opened(), (std::vector<std::string>{"COM7", "COM3", "COM3"}));
}

TEST_F(HalolightStartupTest, AWorkingConfiguredPortSkipsTheScan) {
    host.SetSetting("halolight_com_port", std::string("COM4"));
    // COM4 is not among the scanned ports, so only the setting can lead start-up to it.
    board.SetPorts({"COM3"});
    EXPECT_TRUE(Start());
    // Looked up only for the board's serial number: COM3 is neither chosen nor opened.
    for (const std::string &line : Lines()) {
        EXPECT_EQ(line.find("scan matched"), std::string::npos) << line;
    }
    EXPECT_EQ(board.Opened(), (std::vector<std::string>{"COM4", "COM4"}));
    EXPECT_EQ(state.comPort, "COM4");
}

TEST_F(HalolightStartupTest, TwoBoardsAreListedInNumberOrderAndTheLowestIsUsed) {
    // Compared as text, "COM12" would come before "COM9"; compared by number, 9 is lower than 12,
    // so COM9 must be listed first and used.
    board.SetPorts({"COM12", "COM9"});
    EXPECT_TRUE(Start());
    EXPECT_TRUE(host.HasLogLine("Halolight: scan matched multiple ESP32-C3 ports [COM9, COM12]; using lowest COM9. "
                                "Pin a specific port via 'halolight_com_port' if needed.\n"));
    EXPECT_TRUE(host.HasLogLine("Halolight: online via USB on COM9\n"));
    EXPECT_EQ(state.comPort, "COM9");
}

TEST_F(HalolightStartupTest, AScannedPortThatCannotBeOpenedGivesItsCode) {
    board.SetPorts({"COM5"});
    board.SetOpenError("COM5", 5);
    EXPECT_FALSE(Start());
    // The scan did find a port, so the reason is the open error 5 and not scan_no_match.
    EXPECT_EQ(state.disableReason, "open_err_5");
    EXPECT_TRUE(host.HasLogLine("Halolight: disabled (reason=open_err_5); registering hotplug watcher\n"));
    EXPECT_EQ(state.comPort, "");
}

TEST_F(HalolightStartupTest, ASecondFailingStartDoesNotRepeatTheDisabledLine) {
    EXPECT_FALSE(Start());
    // The same state is started again after a stop, so whatever holds back the second disabled
    // line has to survive StopLedController.
    halolight::StopLedController(state);
    EXPECT_FALSE(Start());
    EXPECT_EQ(host.CountLogLines("Halolight: disabled (reason=scan_no_match)"), 1u);
    // The settings line is logged by both starts; only the disabled line is held back.
    EXPECT_EQ(host.CountLogLines("Halolight: transport=usb"), 2u);
}

TEST_F(HalolightStartupTest, NetworkWithoutHostOrWithSilentBoard) {
    host.SetSetting("halolight_transport", std::string("ddp"));
    EXPECT_FALSE(Start());
    EXPECT_EQ(state.disableReason, "no_ddp_host_configured");

    // A malformed address fails the probe like an unreachable board.
    host.SetSetting("halolight_ddp_host", std::string("not-an-address"));
    // This start runs on the same state with no stop in between, and its reason must replace the
    // first one.
    EXPECT_FALSE(Start());
    EXPECT_EQ(state.disableReason, "ddp_probe_timeout");
    EXPECT_EQ(Status().find("host     : not-an-address\n") != std::string::npos, true);
}

TEST_F(HalolightStartupTest, ANetworkBoardReportingThirtyLedsIsWarnedAboutAndComesOnline) {
    sim::LoopbackBoard network;
    ASSERT_TRUE(network.Ready());
    // Thirty LEDs against the fixed 10 is a warning and not a failure: the start succeeds and
    // status still reports 10.
    network.http->SetLedCount(30);
    state.hardware.makeDdp = [&] { return network.Transport(); };
    host.SetSetting("halolight_transport", std::string("ddp"));
    host.SetSetting("halolight_ddp_host", std::string("127.0.0.1"));
    EXPECT_TRUE(Start());
    EXPECT_TRUE(
        host.HasLogLine("Halolight: WLED reports leds.count=30, controller is locked at 10; encoder will clamp.\n"));
    EXPECT_TRUE(host.HasLogLine("Halolight: online via DDP on 127.0.0.1\n"));
    // Being online, the reply has no err line at the end.
    EXPECT_EQ(Status(), "transport: ddp\nconn:      open\nhost     : 127.0.0.1\nbri:       0\nceiling:   50\n"
                        "leds:      10\n");
    // The network board is local to this test and is destroyed before TearDown runs, so the
    // controller using it has to be stopped here.
    halolight::StopLedController(state);
}

// A controller whose link opens after start-up, on either transport, is the Halolight online:
// logged once, commands work, status says so, and the companion daemon is started.
TEST_F(HalolightStartupTest, AControllerWhoseLinkOpensLaterIsOnline) {
    auto command = [this](const char *arguments) {
        char reply[1024];
        halolight::HandleHalolightCommand(state, arguments, reply, sizeof(reply));
        return std::string(reply);
    };
    auto comesOnline = [&](const char *line) {
        EXPECT_TRUE(state.halolightDisabled);
        EXPECT_EQ(command("on").rfind("ERR halolight disabled (", 0), 0u);
        EXPECT_FALSE(halolight::ServiceHalolightLink(state)) << "not before the link opened";
        // The loop below dereferences the controller. A fatal assertion inside a lambda leaves
        // only the lambda, so the test itself carries on after it.
        ASSERT_NE(state.ledController, nullptr);
        // The deadline turns a link that never opens into a failed expectation below, not a hang.
        auto deadline = std::chrono::steady_clock::now() + kEventWait;
        while (state.ledController->GetLinkStatus() != halolight::LedLinkStatus::Open &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(halolight::ServiceHalolightLink(state)) << "online now: the daemon is started";
        // True is reported for one call only, so a caller that starts the daemon on true does not
        // start it again for the same open link.
        EXPECT_FALSE(halolight::ServiceHalolightLink(state)) << "once";
        EXPECT_FALSE(state.halolightDisabled);
        EXPECT_EQ(host.CountLogLines(line), 1u);
        EXPECT_EQ(command("on"), "OK on");
        EXPECT_NE(Status().find("conn:      open\n"), std::string::npos) << Status();
    };
    {
        SCOPED_TRACE("serial: the probe opens the board, the controller's first open does not");
        board.SetPorts({"COM3"});
        state.hardware.makeSerial = [this] {
            struct SecondOpenFails : FakeSerialTransport {
                using FakeSerialTransport::FakeSerialTransport;
                int opens = 0;
                // Open 1 is the probe, open 2 the controller's first try, which is refused before
                // the base class sees it, and open 3 a retry that goes through. The counter
                // belongs to one transport object, so the case depends on the probe and the
                // controller sharing it.
                bool Open(const char *target) override { return ++opens != 2 && FakeSerialTransport::Open(target); }
            };
            return std::make_unique<SecondOpenFails>(board);
        };
        EXPECT_FALSE(Start());
        EXPECT_TRUE(host.HasLogLine("Halolight: LedController failed to Start on 'COM3'\n"));
        comesOnline("Halolight: online via USB on COM3\n");
    }
    halolight::StopLedController(state);
    // Cleared by hand so that the later check for a disabled Halolight proves the next start set
    // the flag.
    state.halolightDisabled = false;
    // The network transport, chosen or fallen back to by "auto" when no serial board is there.
    for (const char *transport : {"ddp", "auto"}) {
        SCOPED_TRACE(std::string("network board that answers its probe only later, transport ") + transport);
        // Removes COM3 from the serial case; otherwise "auto" would find that board and never
        // reach the network.
        board.SetPorts({});
        sim::LoopbackBoard network;
        ASSERT_TRUE(network.Ready());
        // A board reporting 0 LEDs fails the probe, giving ddp_probe_timeout. The controller stays
        // and keeps trying, and the change to 10 further down lets its link open.
        network.http->SetLedCount(0);
        state.hardware.makeDdp = [&] { return network.Transport(); };
        host.SetSetting("halolight_transport", std::string(transport));
        host.SetSetting("halolight_ddp_host", std::string("127.0.0.1"));
        // Both rounds end with the same online line, which must be counted exactly once in each.
        host.ClearLog();
        EXPECT_FALSE(Start());
        EXPECT_EQ(state.disableReason, "ddp_probe_timeout");
        EXPECT_TRUE(state.halolightDisabled);
        EXPECT_EQ(command("on"), "ERR halolight disabled (ddp_probe_timeout)");
        EXPECT_NE(Status().find("err:       ddp_probe_timeout\n"), std::string::npos) << Status();
        network.http->SetLedCount(10);
        comesOnline("Halolight: online via DDP on 127.0.0.1\n");
        // Must come before the end of the round, where this round's network board is destroyed.
        halolight::StopLedController(state);
        state.halolightDisabled = false;
    }
}

} // namespace
} // namespace orvane::test
