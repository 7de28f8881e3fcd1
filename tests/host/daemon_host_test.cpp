// The companion daemon through the loaded driver: started when the LEDs come online, stopped at
// Cleanup, and its pipe's commands on the simulated board's strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "control/control_pipe.h"
#include "halolight/daemon_pipe.h"
#include "platform/user_paths.h"
#include "platform/utf8_path.h"
#include "platform/control_client.h"
#include "tests/daemon/daemon_test_support.h"
#include "sim/driver_harness.h"
#include "sim/loopback_board.h"
#include "tools/halolight_ctl/daemon_config.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using Picture = std::array<uint8_t, 30>;

// The network board on loopback, where the test driver looks for it.
struct NetworkBoard : sim::LoopbackBoard {
    bool Start() {
        if (!Ready()) {
            return false;
        }
        SetEnv("ORVANE_SIM_WLED_HTTP_PORT", std::to_string(http->Port()));
        SetEnv("ORVANE_SIM_WLED_DDP_PORT", std::to_string(ddp->Port()));
        return true;
    }
    static void Configure(FakeHost &host) {
        host.SetSetting("halolight_transport", std::string("ddp"));
        host.SetSetting("halolight_ddp_host", std::string("127.0.0.1"));
    }
};

Picture Solid(uint8_t red, uint8_t green, uint8_t blue) {
    Picture picture{};
    for (size_t i = 0; i < picture.size(); i += 3) {
        picture[i] = red;
        picture[i + 1] = green;
        picture[i + 2] = blue;
    }
    return picture;
}

// A copy of the test driver in a directory of its own, its name ending in `suffix` (UTF-8), with
// `daemon` next to it as the companion daemon (none when empty).
std::string DriverWithDaemon(const std::string &daemon, const std::string &suffix = "") {
    namespace fs = std::filesystem;
    fs::path dir = platform::Utf8Path(TempFile("driver") + suffix);
    fs::create_directories(dir);
    std::string library = platform::DriverLibraryFileName("driver_OrvaneProximity_test");
    fs::copy_file(BuiltLibraryPath("driver_OrvaneProximity_test"), dir / library);
    if (!daemon.empty()) {
        fs::copy_file(daemon, dir / ExecutableName("orvane_halolight_ctl"));
    }
    return platform::Utf8Text(dir / library);
}

// Whether `expected` appear in `lines` in this order, each matched by its beginning.
::testing::AssertionResult InOrder(const std::vector<std::string> &lines, const std::vector<std::string> &expected) {
    size_t next = 0;
    for (const std::string &line : lines) {
        if (next < expected.size() && line.rfind(expected[next], 0) == 0) {
            ++next;
        }
    }
    if (next == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure() << "missing or out of order: " << expected[next] << "\nlog:\n";
    for (const std::string &line : lines) {
        failure << "  " << line;
    }
    return failure;
}

unsigned long SpawnedPid(const std::vector<std::string> &lines) {
    unsigned long pid = 0;
    std::smatch match;
    for (const std::string &line : lines) {
        if (std::regex_search(line, match, std::regex("^Halolight: daemon spawned \\(pid=([0-9]+)\\)"))) {
            pid = std::stoul(match[1]);
        }
    }
    return pid;
}

class DaemonHostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(board->Start()); }

    // A loaded driver that, as it goes, notes whether it logged a start the system refused.
    struct NoteRefusedStart {
        bool *refused;
        void operator()(DriverHarness *driver) const {
            *refused = *refused || LogsRefusedStart(driver->host.LogLines());
            delete driver;
        }
    };
    using LoadedDriver = std::unique_ptr<DriverHarness, NoteRefusedStart>;

    LoadedDriver Load(const std::string &path) {
        LoadedDriver driver(new DriverHarness(path), NoteRefusedStart{&refused});
        EXPECT_TRUE(driver->Loaded()) << driver->LoadError();
        NetworkBoard::Configure(driver->host);
        return driver;
    }

    // Runs a test's body; a start of the daemon that the system refused before the program ran
    // makes the whole body run again, against a new board.
    template <typename Body> void Attempt(Body &&body) {
        RetryRefusedStarts(
            body, [this] { return refused; },
            [this] {
                refused = false;
                board.reset();
                board = std::make_unique<NetworkBoard>();
                ASSERT_TRUE(board->Start());
            });
    }

    // Runs frames at about the host's pace until `done` or the time is up.
    template <typename Done>
    bool RunUntil(DriverHarness &driver, Done done, std::chrono::milliseconds timeout = kEventWait) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            driver.RunFrame();
            std::this_thread::sleep_for(11ms);
        }
        return true;
    }

    // One control-pipe command as a user sends it; the daemon's status polls may keep the pipe
    // busy for a moment.
    std::string Ask(DriverHarness &driver, const std::string &command) {
        platform::ControlClient client;
        unsigned long error = 0;
        std::string reply;
        RunUntil(driver, [&] {
            reply.clear();
            if (client.Connect(kControlPipeName, error) == platform::ClientConnect::connected &&
                client.Send(command.data(), command.size())) {
                for (int i = 0; i < 50 && client.Receive(reply, 1) == platform::ClientReceive::timeout; ++i) {
                    driver.RunFrame();
                }
            }
            client.Close();
            return !reply.empty() && reply != "ERR busy";
        });
        return reply;
    }

    std::unique_ptr<NetworkBoard> board = std::make_unique<NetworkBoard>();
    bool refused = false;
};

// The board's power switches and pictures, in order: "on", "off" and "frame".
std::vector<std::string> PowerAndPictures(const std::vector<sim::BoardEvent> &events) {
    std::vector<std::string> words;
    for (const sim::BoardEvent &event : events) {
        if (event.kind == sim::BoardEventKind::DdpFrame) {
            words.push_back("frame");
        } else if (event.kind == sim::BoardEventKind::HttpState) {
            if (event.text.find("\"on\":true") != std::string::npos) {
                words.push_back("on");
            } else if (event.text.find("\"on\":false") != std::string::npos) {
                words.push_back("off");
            }
        }
    }
    return words;
}

// The bodies of the state requests the board got, in order.
std::vector<std::string> StateBodies(const std::vector<sim::BoardEvent> &events) {
    std::vector<std::string> bodies;
    for (const sim::BoardEvent &event : events) {
        if (event.kind == sim::BoardEventKind::HttpState) {
            bodies.push_back(event.text);
        }
    }
    return bodies;
}

TEST_F(DaemonHostTest, StartsWithTheLedsAndStopsAtCleanup) {
    Attempt([&] {
        for (const CleanupCase &c : kCleanupCases) {
            SCOPED_TRACE(c.mode);
            SetEnv("ORVANE_STANDIN", c.mode);
            const std::string starts = TempFile("starts");
            SetEnv("ORVANE_STANDIN_LOG", starts);
            auto driver = Load(DriverWithDaemon(StandinPath()));
            ASSERT_EQ(driver->Init(), vr::VRInitError_None);
            driver->RunFrames(3);
            // Running, so that its grace at Cleanup is spent on going rather than on starting.
            ASSERT_TRUE(WaitForLines(starts, 1));
            driver->Cleanup();
            std::vector<std::string> lines = driver->host.LogLines();
            EXPECT_TRUE(InOrder(
                lines, {"Halolight: online via DDP on 127.0.0.1\n", "Halolight: daemon spawned (pid=", "Pipe: Created ",
                        "Halolight: daemon pipe created ", "Orvane Proximity driver initialized successfully\n",
                        "Pipe: Destroyed\n", c.line, "Halolight: daemon pipe destroyed\n"}));
            EXPECT_TRUE(ProcessEnded(SpawnedPid(lines), kEventWait));
        }
    });
}

TEST_F(DaemonHostTest, DaemonBesideALibraryInAFolderAsUsersHaveThemStarts) {
    // A Steam library or driver folder named in Cyrillic and Japanese, or deeper than MAX_PATH:
    // the driver finds its own path whole and starts the daemon beside it (through the ANSI calls
    // every such letter was a '?'; a program is not started from a path of MAX_PATH or more).
    std::string deep;
    while (deep.size() < 300) {
        deep += std::string(1, static_cast<char>(std::filesystem::path::preferred_separator)) +
                "Steam Library Folder 0123456789 abcdefghijklmnopqrstuvwxyz";
    }
    const std::string suffixes[] = {
        "_\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9_\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0",
        deep,
    };
    for (const std::string &suffix : suffixes) {
        SCOPED_TRACE(suffix.substr(0, 40));
        Attempt([&] {
            SetEnv("ORVANE_STANDIN", "eof");
            const std::string starts = TempFile("starts");
            SetEnv("ORVANE_STANDIN_LOG", starts);
            const std::string library = DriverWithDaemon(StandinPath(), suffix);
            const std::string daemon =
                platform::Utf8Text(platform::Utf8Path(library).parent_path() / ExecutableName("orvane_halolight_ctl"));
            auto driver = Load(library);
            ASSERT_EQ(driver->Init(), vr::VRInitError_None);
            driver->RunFrames(3);
            if (platform::TooLongToStartFrom(daemon) && SpawnedPid(driver->host.LogLines()) == 0) {
                // No short form of its path the system starts it from (none under Wine): said,
                // the path whole.
                EXPECT_EQ(driver->host.CountLogLines(daemon + " is too long a path to start a program from"), 1u);
            } else {
                EXPECT_TRUE(WaitForLines(starts, 1)) << "the daemon never ran";
                EXPECT_NE(SpawnedPid(driver->host.LogLines()), 0u);
            }
            driver->Cleanup();
        });
    }
}

TEST_F(DaemonHostTest, NoDaemonNextToTheLibraryLeavesTheLedsWorking) {
    Attempt([&] {
        auto driver = Load(DriverWithDaemon(""));
        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        EXPECT_TRUE(InOrder(driver->host.LogLines(),
                            {"Halolight: online via DDP on 127.0.0.1\n", "Halolight: CreateProcess failed (err=2)\n",
                             "Halolight: daemon pipe created "}));
        driver->Cleanup();
        EXPECT_EQ(driver->host.CountLogLines("daemon stopped gracefully") + driver->host.CountLogLines("force-killed"),
                  0u);
    });
}

TEST_F(DaemonHostTest, ASecondInitStartsItsDaemonAgain) {
    Attempt([&] {
        SetEnv("ORVANE_STANDIN", "eof");
        const std::string starts = TempFile("starts");
        SetEnv("ORVANE_STANDIN_LOG", starts);
        auto driver = Load(DriverWithDaemon(StandinPath()));
        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        // Each stopped once it runs, so that its grace is spent on going rather than on starting.
        ASSERT_TRUE(WaitForLines(starts, 1));
        driver->Cleanup();
        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        driver->RunFrames(3);
        ASSERT_TRUE(WaitForLines(starts, 2));
        driver->Cleanup();
        EXPECT_EQ(driver->host.CountLogLines("Halolight: daemon spawned (pid="), 2u);
        EXPECT_EQ(driver->host.CountLogLines("spawn raced"), 0u);
        EXPECT_EQ(driver->host.CountLogLines("Halolight: daemon stopped gracefully\n"), 2u);
    });
}

// A network board that did not answer at Init, whether chosen ("ddp") or fallen back to when no
// serial board was there ("auto"), comes online once it answers: logged once, commands work, and
// the companion daemon is started.
TEST_F(DaemonHostTest, ANetworkBoardThatAnswersOnlyLaterGetsTheCompanionDaemon) {
    for (const char *transport : {"ddp", "auto"}) {
        SCOPED_TRACE(transport);
        Attempt([&] {
            SetEnv("ORVANE_STANDIN", "eof");
            const std::string starts = TempFile("starts");
            SetEnv("ORVANE_STANDIN_LOG", starts);
            auto driver = Load(DriverWithDaemon(StandinPath()));
            driver->host.SetSetting("halolight_transport", std::string(transport));
            board->http->SetLedCount(0); // its probe fails
            ASSERT_EQ(driver->Init(), vr::VRInitError_None);
            EXPECT_TRUE(driver->host.HasLogLine("Halolight: disabled (reason=ddp_probe_timeout)"));
            EXPECT_EQ(Ask(*driver, "halolight on"), "ERR halolight disabled (ddp_probe_timeout)");
            EXPECT_EQ(driver->host.CountLogLines("Halolight: daemon spawned (pid="), 0u);
            board->http->SetLedCount(10);
            ASSERT_TRUE(RunUntil(*driver, [&] { return driver->host.HasLogLine("Halolight: daemon spawned (pid="); }));
            EXPECT_TRUE(WaitForLines(starts, 1)) << "the daemon never ran";
            EXPECT_EQ(Ask(*driver, "halolight on"), "OK on");
            EXPECT_NE(Ask(*driver, "halolight status").find("conn:      open\n"), std::string::npos);
            driver->RunFrames(3);
            EXPECT_EQ(driver->host.CountLogLines("Halolight: online via DDP on 127.0.0.1\n"), 1u);
            EXPECT_EQ(driver->host.CountLogLines("Halolight: daemon spawned (pid="), 1u);
            driver->Cleanup();
        });
    }
}

// What the user said ends with Cleanup: the next Init's daemon greets a strip that Cleanup left
// dark, and lights it; status shows what that life sent, not the first life's brightness.
TEST_F(DaemonHostTest, TheUsersWordEndsWithCleanup) {
    Attempt([&] {
        namespace fs = std::filesystem;
        std::string library =
            DriverWithDaemon(platform::ExecutableDirectory() + ExecutableName("orvane_halolight_ctl"));
        std::string config = (fs::path(library).parent_path() / halolight_ctl::kConfigFileName).string();
        // The ceiling of 50 scales 100 to 19 and 20 to 3.
        std::ofstream(config, std::ios::trunc) << "brightness = 100\n";
        auto driver = Load(library);
        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        ASSERT_TRUE(RunUntil(*driver, [&] { return board->state.Picture() == Solid(50, 12, 0); }));
        ASSERT_EQ(Ask(*driver, "halolight bri 20"), "OK bri=20 ceiling=50");
        ASSERT_EQ(Ask(*driver, "halolight off"), "OK off");
        ASSERT_TRUE(RunUntil(*driver, [&] { return !board->state.PoweredOn(); }));
        driver->Cleanup();

        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        ASSERT_TRUE(RunUntil(*driver, [&] {
            return board->state.PoweredOn() && board->state.Picture() == Solid(50, 12, 0) &&
                   board->state.Brightness() == 19;
        })) << board->state.Describe();
        EXPECT_NE(Ask(*driver, "halolight status").find("bri:       50\n"), std::string::npos);
        driver->Cleanup();
    });
}

TEST_F(DaemonHostTest, DaemonPipeCommandsReachTheStrip) {
    Attempt([&] {
        SetEnv("ORVANE_STANDIN", "eof");
        auto driver = Load(DriverWithDaemon(StandinPath()));
        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        // The test speaks for the (silent) stand-in.
        platform::ControlClient daemon;
        unsigned long error = 0;
        ASSERT_TRUE(RunUntil(*driver, [&] {
            return daemon.Connect(halolight::kDaemonPipeName, error, true) == platform::ClientConnect::connected;
        }));
        for (const char *fill : {"halolight fill ff0000", "halolight fill 00ff00", "halolight fill 0000ff"}) {
            ASSERT_TRUE(daemon.Send(fill, std::strlen(fill)));
        }
        driver->RunFrame();
        // The ceiling of 50 scales 255 to 50.
        EXPECT_TRUE(RunUntil(*driver, [&] { return board->state.Picture() == Solid(0, 0, 50); }));

        std::string overlong = "halolight fill " + std::string(585, 'f');
        ASSERT_TRUE(daemon.Send(overlong.data(), overlong.size()));
        ASSERT_TRUE(daemon.Send("halolight fill ffffff", 21));
        ASSERT_TRUE(RunUntil(*driver, [&] { return board->state.Picture() == Solid(50, 50, 50); }));
        EXPECT_EQ(driver->host.CountLogLines("Halolight: daemon sent message >511 bytes (WR-07) — draining tail\n"),
                  1u);
        daemon.Close();
        ASSERT_TRUE(
            RunUntil(*driver, [&] { return driver->host.HasLogLine("Halolight: daemon pipe client disconnected\n"); }));
        driver->Cleanup();
    });
}

TEST_F(DaemonHostTest, TheCompanionDaemonShowsPresenceOnTheStrip) {
    Attempt([&] {
        // The daemon built next to the test driver, with its shipped colours: absent ff4000 and
        // present 00ff40, scaled by the ceiling of 50.
        auto driver = Load(BuiltLibraryPath("driver_OrvaneProximity_test"));
        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        ASSERT_TRUE(RunUntil(*driver, [&] { return board->state.Picture() == Solid(50, 12, 0); }));
        platform::ControlClient client;
        unsigned long error = 0;
        std::string reply;
        // The daemon polls the same pipe: a busy answer is tried again.
        ASSERT_TRUE(RunUntil(*driver, [&] {
            if (client.Connect(kControlPipeName, error) == platform::ClientConnect::connected &&
                client.Send("proximity on", 12)) {
                for (int i = 0; i < 5 && client.Receive(reply, 1) == platform::ClientReceive::timeout; ++i) {
                    driver->RunFrame();
                }
            }
            client.Close();
            return reply.rfind("OK", 0) == 0;
        })) << reply;
        EXPECT_TRUE(RunUntil(*driver, [&] { return board->state.Picture() == Solid(0, 50, 12); }));
        driver->Cleanup();
        EXPECT_EQ(driver->host.CountLogLines("Halolight: daemon stopped gracefully\n"), 1u);
        EXPECT_TRUE(ProcessEnded(SpawnedPid(driver->host.LogLines()), kEventWait));
    });
}

TEST_F(DaemonHostTest, WhatTheUserSaidOutlastsARestartedCompanionDaemon) {
    Attempt([&] {
        // The real daemon, next to its own copy of the driver, with a configuration the test rewrites
        // before each restart. Every restart greets with "on" and the configured brightness.
        namespace fs = std::filesystem;
        std::string library =
            DriverWithDaemon(platform::ExecutableDirectory() + ExecutableName("orvane_halolight_ctl"));
        std::string config = (fs::path(library).parent_path() / halolight_ctl::kConfigFileName).string();
        auto configure = [&](const char *text) { std::ofstream(config, std::ios::trunc) << text; };
        // The ceiling of 50 scales 100 to 19, 200 to 39, 20 to 3 and 255 to 50.
        configure("brightness = 100\n");
        auto driver = Load(library);
        ASSERT_EQ(driver->Init(), vr::VRInitError_None);
        ASSERT_TRUE(RunUntil(
            *driver, [&] { return board->state.Picture() == Solid(50, 12, 0) && board->state.Brightness() == 19; }));

        // Off from the user; a restarted daemon's greeting ("on", its brightness, its picture) puts
        // nothing on the wire. Its brightness is taken (the user set none), and waits for the
        // user's on: to WLED a bare brightness above 0 switches the strip on.
        ASSERT_EQ(Ask(*driver, "halolight off"), "OK off");
        ASSERT_TRUE(RunUntil(*driver, [&] { return !board->state.PoweredOn(); }));
        configure("brightness = 30\nabsent = 0000ff\n");
        board->state.ClearEvents();
        ASSERT_TRUE(KillProcess(SpawnedPid(driver->host.LogLines())));
        ASSERT_TRUE(RunUntil(
            *driver, [&] { return Ask(*driver, "halolight status").find("bri:       30\n") != std::string::npos; }));
        EXPECT_FALSE(board->state.PoweredOn()) << board->state.Describe();
        EXPECT_EQ(StateBodies(board->state.Events()), std::vector<std::string>{}) << board->state.Describe();
        // The user's on shows what is current: the restarted daemon's colour for an absent headset,
        // at its brightness (30 under the ceiling of 50 is 5), switched on by that brightness.
        ASSERT_EQ(Ask(*driver, "halolight on"), "OK on");
        ASSERT_TRUE(RunUntil(*driver, [&] {
            return board->state.PoweredOn() && board->state.Picture() == Solid(0, 0, 50) &&
                   board->state.Brightness() == 5;
        })) << board->state.Describe();
        std::vector<std::string> bodies = StateBodies(board->state.Events());
        ASSERT_FALSE(bodies.empty());
        EXPECT_EQ(bodies.front(), "{\"bri\":5}") << "the user's on, at the held brightness";
        std::vector<std::string> words = PowerAndPictures(board->state.Events());
        EXPECT_EQ(std::count(words.begin(), words.end(), "on"), 0) << "no other switch-on";

        // A brightness from the user holds against the next restart's.
        ASSERT_EQ(Ask(*driver, "halolight bri 20"), "OK bri=20 ceiling=50");
        ASSERT_TRUE(RunUntil(*driver, [&] { return board->state.Brightness() == 3; }));
        configure("brightness = 200\nabsent = ff00ff\n");
        board->state.ClearEvents();
        ASSERT_TRUE(KillProcess(SpawnedPid(driver->host.LogLines())));
        // Its last message, after the brightness: the new colour for an absent headset.
        ASSERT_TRUE(RunUntil(*driver, [&] { return board->state.Picture() == Solid(50, 0, 50); }))
            << board->state.Describe();
        EXPECT_EQ(board->state.Brightness(), 3);
        EXPECT_NE(Ask(*driver, "halolight status").find("bri:       20\n"), std::string::npos);
        EXPECT_EQ(driver->host.CountLogLines("Halolight: daemon spawned (pid="), 3u);
        driver->Cleanup();
        EXPECT_EQ(driver->host.CountLogLines("Halolight: daemon stopped gracefully\n"), 1u);
    });
}

} // namespace
} // namespace orvane::test
