// The LED board unplugged and plugged back in, over and over, under the running driver, on the
// serial link and on the network: LED commands through the control pipe are answered right
// throughout, frames stay short, the link reports the loss and recovers by itself, what is
// asked after each replug reaches the board, and nothing is left over after Cleanup.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "halolight/led_controller.h"
#include "sim/loopback_board.h"
#include "sim/wled_board_state.h"
#include "sim/wled_http_sim.h"
#include "tests/soak/led_soak_client.h"
#include "tests/soak/soak_driver.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/event_wait.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "sim/serial_peer_sim.h"
#endif

namespace orvane::soak {
namespace {

using halolight::LedLinkStatus;
using Clock = std::chrono::steady_clock;

struct LedFigures {
    FrameClock frames;
    int losses = 0;
    int recoveries = 0;
    int commands = 0;
    int wrongReplies = 0;
};

// Keeps asking until the link reports the loss (a board gone silent shows only once a request has
// timed out).
bool SeesLoss(LedSoakClient &client, std::chrono::milliseconds timeout = test::kEventWait) {
    auto deadline = Clock::now() + timeout;
    int brightness = 1;
    while (Clock::now() < deadline) {
        client.Command(7, brightness++ % 200 + 1);
        client.Idle(std::chrono::milliseconds(10));
        if (client.Link() == LedLinkStatus::Reconnecting) {
            return true;
        }
    }
    return false;
}

struct Board {
    std::function<void(SoakDriver &)> configure; // settings and hardware of the driver
    std::function<void()> unplug;
    std::function<void()> plug;
};

void RunCycles(int cycles, sim::WledBoardState &board, const Board &setup, LedFigures &figures) {
    auto driver = std::make_unique<SoakDriver>();
    driver->host.SetSetting("halolight_brightness_ceiling", int32_t{255});
    setup.configure(*driver);
    ASSERT_EQ(driver->Init(), vr::VRInitError_None);
    LedSoakClient soak(*driver, board);
    ASSERT_TRUE(soak.Reaches(1, 100)) << "the LEDs did not come up";
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        driver->ForgetRecords();
        setup.unplug();
        bool lost = SeesLoss(soak);
        figures.losses += lost;
        EXPECT_TRUE(lost) << "the link did not report the unplugged board";
        setup.plug();
        // The controller tries a closed link again once a second.
        const uint8_t colour = static_cast<uint8_t>(10 + cycle % 200);
        const int brightness = 20 + cycle % 200;
        bool recovered = soak.Reaches(colour, brightness);
        figures.recoveries += recovered;
        EXPECT_TRUE(recovered) << "nothing reached the board after the replug";
    }
    driver->Cleanup();
    figures.frames = driver->frames;
    figures.commands = soak.Commands();
    figures.wrongReplies = soak.WrongReplies();
}

void RunSoak(const std::string &name, sim::WledBoardState &board, const std::string &directory, const Board &setup) {
    const int cycles = SoakCount(100);
    LedFigures f;
    auto [before, after] = MeasuredRun(directory, 1, cycles, [&](int count) {
        f = LedFigures{};
        RunCycles(count, board, setup, f);
    });
    Summary(name, cycles, f.frames, before, after,
            "losses_seen=" + std::to_string(f.losses) + " recoveries=" + std::to_string(f.recoveries) +
                " commands=" + std::to_string(f.commands) + " wrong_replies=" + std::to_string(f.wrongReplies));
    EXPECT_EQ(f.losses, cycles);
    EXPECT_EQ(f.recoveries, cycles);
    EXPECT_EQ(f.wrongReplies, 0);
    EXPECT_TRUE(FramesWithinBudget(f.frames));
    EXPECT_TRUE(SameResources(before, after));
}

TEST(LedReplugSoak, NetworkBoardGoesAwayAndComesBack) {
    const std::string &directory = test::PrivateRuntimeDirectory();
    sim::LoopbackBoard loopback;
    ASSERT_TRUE(loopback.Ready());
    sim::WledHttpSim &http = *loopback.http;
    const uint16_t httpPort = http.Port();
    const uint16_t ddpPort = loopback.ddp->Port();
    // Gone from the network: the board either never answers or drops every connection; the
    // pixels it would have shown are lost on the way, as datagrams are.
    int unplugs = 0;
    Board setup{[&](SoakDriver &driver) { driver.UseNetworkBoard(httpPort, ddpPort); },
                [&] {
                    sim::HttpScript gone;
                    gone.answer = ++unplugs % 2 == 0 ? sim::HttpAnswer::Silent : sim::HttpAnswer::Close;
                    http.SetInfoDefault(gone);
                    http.SetStateDefault(gone);
                },
                [&] {
                    http.SetInfoDefault(sim::HttpScript{});
                    http.SetStateDefault(sim::HttpScript{});
                }};
    RunSoak("led_replug_network", loopback.state, directory, setup);
}

#if !defined(_WIN32)
TEST(LedReplugSoak, SerialBoardUnpluggedAndPluggedBackIn) {
    const std::string &directory = test::PrivateRuntimeDirectory();
    char pattern[] = "/tmp/orvane-soak-serial-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string devices = pattern;
    {
        sim::WledBoardState board;
        sim::SerialPeerSim peer(board, devices + "/ttyACM9");
        ASSERT_TRUE(peer.Plug());
        Board setup{[&](SoakDriver &driver) { driver.UseSerialBoard(devices); }, [&] { peer.Unplug(); },
                    [&] { ASSERT_TRUE(peer.Plug()); }};
        RunSoak("led_replug_serial", board, directory, setup);
        peer.Unplug();
    }
    EXPECT_EQ(rmdir(devices.c_str()), 0) << "something was left in the device directory";
}
#endif

} // namespace
} // namespace orvane::soak
