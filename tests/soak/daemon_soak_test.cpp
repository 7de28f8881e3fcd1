// The companion daemon and its pipe under the running driver, with the LEDs online on the
// simulated network board: a daemon that crashes in a loop, life after life of the provider,
// and hostile clients on the daemon pipe. Well-formed commands in between are answered (the
// control pipe) or shown on the strip (the daemon pipe), frames stay short, and no descriptor,
// thread or child process is left over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "halolight/daemon_pipe.h"
#include "platform/control_client.h"
#include "tests/daemon/daemon_test_support.h"
#include "sim/loopback_board.h"
#include "tests/soak/soak_driver.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/event_wait.h"

#if !defined(_WIN32)
#include <sys/wait.h>

#include <cerrno>
#endif

namespace orvane::soak {
namespace {

using Clock = std::chrono::steady_clock;
using platform::ClientConnect;
using platform::ControlClient;

// The supervisor's clock runs this much faster: its 1, 2 and 4 s restart delays pass in 20, 40
// and 80 ms.
constexpr int kFastSupervisor = 50;

// A driver with the LEDs online on `board` and `daemon` as its companion daemon.
std::unique_ptr<SoakDriver> StartDriver(sim::LoopbackBoard &board, const std::string &daemon) {
    auto driver = std::make_unique<SoakDriver>();
    driver->host.SetSetting("halolight_transport", std::string("ddp"));
    driver->host.SetSetting("halolight_ddp_host", std::string("127.0.0.1"));
    driver->host.SetSetting("halolight_brightness_ceiling", int32_t{255});
    driver->provider.halolight.State().hardware.makeDdp = [&board] { return board.Transport(); };
    driver->provider.halolight.Daemon().executableOverride = daemon;
    driver->provider.halolight.Daemon().timeScale = kFastSupervisor;
    EXPECT_EQ(driver->Init(), vr::VRInitError_None);
    return driver;
}

// No child process of this one is left, running or unreaped (Linux).
bool NoChildLeft() {
#if defined(_WIN32)
    return true;
#else
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
#endif
}

struct CrashFigures {
    FrameClock frames;
    int spawns = 0;
    // Restarts counted afresh after a run the supervisor's clock saw as long: at this time scale, a
    // start that a busy machine held up for over a second.
    int renewals = 0;
    // Starts the system refused, which the supervisor tries again without counting a restart.
    int spawnFailures = 0;
    int capsReached = 0;
    int wrongReplies = 0;
};

// One life of the driver, until the supervisor gives up. `refused`: a start in it was refused by
// the system before the program ran.
void RunLife(sim::LoopbackBoard &board, CrashFigures &figures, bool &refused) {
    auto driver = StartDriver(board, test::StandinPath());
    // Frames at about the host's pace, and a command now and then, until the supervisor gives up.
    auto deadline = Clock::now() + test::kEventWait;
    int brightness = 1;
    while (!driver->host.HasLogLine("respawn cap reached") && !driver->host.HasLogLine("no daemon for this session") &&
           Clock::now() < deadline) {
        brightness = brightness % 250 + 1;
        const std::string expected = "OK bri=" + std::to_string(brightness) + " ceiling=255";
        const std::string reply = driver->Exchange("halolight bri " + std::to_string(brightness));
        figures.wrongReplies += reply != expected;
        EXPECT_EQ(reply, expected);
        for (int i = 0; i < 5; ++i) {
            driver->Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const int spawns = static_cast<int>(driver->host.CountLogLines("Halolight: daemon spawned"));
    const int announced = static_cast<int>(driver->host.CountLogLines("Halolight: daemon exited"));
    figures.spawns += spawns;
    const int renewals = static_cast<int>(driver->host.CountLogLines("respawn 1/3")) - 1;
    const int spawnFailures = static_cast<int>(driver->host.CountLogLines("— entering retry loop") +
                                               driver->host.CountLogLines("respawn retry failed"));
    figures.renewals += renewals;
    figures.spawnFailures += spawnFailures;
    // Every start after the first follows an announced restart: none comes unannounced.
    EXPECT_EQ(spawns, 1 + announced) << testing::PrintToString(driver->host.LogLines());
    if (renewals == 0 && spawnFailures == 0) {
        EXPECT_EQ(spawns, 4) << "a first start and three restarts" << testing::PrintToString(driver->host.LogLines());
    } else {
        std::printf("a life of %d starts\n%s\n", spawns, testing::PrintToString(driver->host.LogLines()).c_str());
    }
    const bool gaveUp = driver->host.HasLogLine("Halolight: respawn cap reached (3); giving up for this session");
    figures.capsReached += gaveUp;
    EXPECT_TRUE(gaveUp) << "the supervisor never gave up";
    refused = test::LogsRefusedStart(driver->host.LogLines());
    driver->Cleanup();
    FrameClock frames = driver->frames;
    driver.reset();
    EXPECT_TRUE(NoChildLeft()) << "a daemon process was left";
    figures.frames.Merge(frames);
}

void RunLives(int lives, sim::LoopbackBoard &board, CrashFigures &figures) {
    test::SetEnv("ORVANE_STANDIN", "exit:100");
    for (int life = 0; life < lives; ++life) {
        SCOPED_TRACE("life " + std::to_string(life));
        // A life in which the system refused a start runs again: that is not the crash loop.
        CrashFigures one;
        bool refused = false;
        test::RetryRefusedStarts(
            [&] {
                one = CrashFigures{};
                RunLife(board, one, refused);
            },
            [&] { return refused; }, [&] { refused = false; });
        figures.frames.Merge(one.frames);
        figures.spawns += one.spawns;
        figures.renewals += one.renewals;
        figures.spawnFailures += one.spawnFailures;
        figures.capsReached += one.capsReached;
        figures.wrongReplies += one.wrongReplies;
    }
}

TEST(DaemonSoak, ADaemonThatCrashesInALoop) {
    sim::LoopbackBoard board;
    ASSERT_TRUE(board.Ready());
    const int lives = SoakCount(100);
    CrashFigures f;
    auto [before, after] = MeasuredRun(test::PrivateRuntimeDirectory(), 1, lives, [&](int count) {
        f = CrashFigures{};
        RunLives(count, board, f);
    });
    Summary("daemon_crash_loop", lives, f.frames, before, after,
            "spawns=" + std::to_string(f.spawns) + " renewals=" + std::to_string(f.renewals) +
                " spawn_failures=" + std::to_string(f.spawnFailures) +
                " caps_reached=" + std::to_string(f.capsReached) + " wrong_replies=" + std::to_string(f.wrongReplies));
    EXPECT_EQ(f.capsReached, lives);
    EXPECT_EQ(f.wrongReplies, 0);
    EXPECT_TRUE(FramesWithinBudget(f.frames));
    EXPECT_TRUE(SameResources(before, after));
}

struct DaemonPipeFigures {
    FrameClock frames;
    int garbage = 0, oversize = 0, holds = 0, storm = 0, shown = 0, missed = 0;
};

// `total` hostile clients on the daemon pipe, each followed by a well-formed LED command from a
// client of its own, which must reach the strip.
void RunDaemonClients(int total, sim::LoopbackBoard &board, DaemonPipeFigures &figures) {
    // No daemon of its own: the pipe's one place is for the clients here.
    auto driver = StartDriver(board, test::TempFile("no-daemon"));
    std::mt19937 random(20240602);
    auto connect = [&](ControlClient &client) {
        auto deadline = Clock::now() + test::kEventWait;
        unsigned long error = 0;
        while (client.Connect(halolight::kDaemonPipeName, error, true) != ClientConnect::connected) {
            if (Clock::now() >= deadline) {
                return false;
            }
            driver->Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    // Sends from a thread of its own (a large message holds a Windows writer until it is read).
    auto send = [&](ControlClient &client, const std::string &message) {
        std::atomic<bool> done{false};
        std::thread writer([&] {
            client.Send(message.data(), message.size());
            done = true;
        });
        while (!done) {
            driver->Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        writer.join();
        driver->Frames(3);
    };
    for (int sent = 0, round = 0; sent < total; ++round) {
        SCOPED_TRACE("client " + std::to_string(sent));
        driver->ForgetRecords();
        ControlClient client;
        switch (round % 4) {
        case 0: {
            ASSERT_TRUE(connect(client));
            std::string text(std::uniform_int_distribution<size_t>(0, 511)(random), '\0');
            for (char &c : text) {
                c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
            }
            send(client, text);
            ++figures.garbage;
            ++sent;
            break;
        }
        case 1:
            ASSERT_TRUE(connect(client));
            send(client, "halolight fill " + std::string(512 + sent % 3000, 'f'));
            ++figures.oversize;
            ++sent;
            break;
        case 2:
            // Holds the pipe a while without a word, then goes.
            ASSERT_TRUE(connect(client));
            for (int i = 0; i < 20; ++i) {
                driver->Frame();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ++figures.holds;
            ++sent;
            break;
        case 3: {
            unsigned long error = 0;
            for (int i = 0; i < 5 && sent < total; ++i, ++sent, ++figures.storm) {
                ControlClient stormer;
                stormer.Connect(halolight::kDaemonPipeName, error, true);
                stormer.Close();
            }
            break;
        }
        }
        client.Close();
        driver->Frames(2);
        // The well-formed command, as the daemon would send it.
        const uint8_t colour = static_cast<uint8_t>(1 + round % 250);
        char command[64];
        std::snprintf(command, sizeof(command), "halolight fill %02x%02x%02x", colour, colour, colour);
        ControlClient daemon;
        ASSERT_TRUE(connect(daemon));
        send(daemon, command);
        auto deadline = Clock::now() + test::kEventWait;
        while (board.state.Picture()[0] != colour && Clock::now() < deadline) {
            driver->Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const bool shown = board.state.Picture()[0] == colour;
        figures.shown += shown;
        figures.missed += !shown;
        EXPECT_TRUE(shown) << command << " did not reach the strip";
        daemon.Close();
        driver->Frames(2);
    }
    driver->Cleanup();
    figures.frames = driver->frames;
}

TEST(DaemonSoak, HostileDaemonPipeClients) {
    sim::LoopbackBoard board;
    ASSERT_TRUE(board.Ready());
    const int total = SoakCount(1000);
    DaemonPipeFigures f;
    auto [before, after] = MeasuredRun(test::PrivateRuntimeDirectory(), 8, total, [&](int count) {
        f = DaemonPipeFigures{};
        RunDaemonClients(count, board, f);
    });
    Summary("daemon_pipe_hostile", total, f.frames, before, after,
            "garbage=" + std::to_string(f.garbage) + " oversize=" + std::to_string(f.oversize) +
                " hold_open=" + std::to_string(f.holds) + " storm=" + std::to_string(f.storm) +
                " shown=" + std::to_string(f.shown) + " missed=" + std::to_string(f.missed));
    EXPECT_EQ(f.missed, 0);
    EXPECT_TRUE(FramesWithinBudget(f.frames));
    EXPECT_TRUE(SameResources(before, after));
}

} // namespace
} // namespace orvane::soak
