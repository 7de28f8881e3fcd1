// The LED board unplugged and plugged back in, over and over, under a running LED controller,
// on the serial link and on the network: the caller's requests never wait, the link reports
// the loss and recovers by itself, what is asked after each replug reaches the board, and nothing
// is left over once the controller is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "halolight/led_controller.h"
#include "halolight/wled_ddp_transport.h"
#include "platform/net_startup.h"
#include "tests/sim/ddp_receiver_sim.h"
#include "tests/sim/wled_board_state.h"
#include "tests/sim/wled_http_sim.h"
#include "tests/soak/soak_support.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "halolight/wled_serial_transport.h"
#include "tests/sim/serial_peer_sim.h"
#endif

namespace orvane::soak {
namespace {

using halolight::LedController;
using halolight::LedLinkStatus;
using Clock = std::chrono::steady_clock;

// The host thread's side of the link: every request is timed; it only ever drops a request
// into the controller.
class LedSoak {
public:
    LedSoak(LedController &controller, sim::WledBoardState &board) : controller_(controller), board_(board) {}

    void Request(uint8_t colour, int brightness) {
        std::vector<uint8_t> frame(LedController::kFrameBytes, colour);
        calls.Time([&] {
            if (brightness >= 0) {
                controller_.RequestBrightness(static_cast<uint8_t>(brightness));
            }
            controller_.RequestFrame(frame.data(), LedController::kLedCount);
        });
    }

    // Asks again every 20 ms until the board shows the colour and brightness and the link is open.
    bool Reaches(uint8_t colour, int brightness, std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            Request(colour, brightness);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (board_.Picture()[0] == colour && board_.Brightness() == brightness &&
                controller_.GetLinkStatus() == LedLinkStatus::Open) {
                return true;
            }
        }
        return false;
    }

    // Keeps asking until the link reports the loss.
    bool SeesLoss(std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        int brightness = 1;
        while (Clock::now() < deadline) {
            Request(7, brightness++ % 200 + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (controller_.GetLinkStatus() == LedLinkStatus::Reconnecting) {
                return true;
            }
        }
        return false;
    }

    FrameClock calls;

private:
    LedController &controller_;
    sim::WledBoardState &board_;
};

struct Plugging {
    std::function<void()> unplug;
    std::function<void()> plug;
};

struct LedFigures {
    FrameClock calls;
    int losses = 0;
    int recoveries = 0;
};

void RunCycles(int cycles, sim::WledBoardState &board, const std::function<std::unique_ptr<LedController>()> &make,
               const std::string &target, const Plugging &plugging, LedFigures &figures) {
    std::unique_ptr<LedController> controller = make();
    ASSERT_TRUE(controller->Start(target));
    LedSoak soak(*controller, board);
    ASSERT_TRUE(soak.Reaches(1, 100, std::chrono::seconds(3)));
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        plugging.unplug();
        bool lost = soak.SeesLoss(std::chrono::seconds(3));
        figures.losses += lost;
        EXPECT_TRUE(lost) << "the link did not report the unplugged board";
        plugging.plug();
        // The controller tries a closed link again once a second.
        const uint8_t colour = static_cast<uint8_t>(10 + cycle % 200);
        const int brightness = 20 + cycle % 200;
        bool recovered = soak.Reaches(colour, brightness, std::chrono::seconds(5));
        figures.recoveries += recovered;
        EXPECT_TRUE(recovered) << "nothing reached the board after the replug";
    }
    figures.calls = soak.calls;
    controller->Stop();
}

// Runs the cycles and checks the figures; `make` builds a controller for each run.
void RunSoak(const std::string &name, sim::WledBoardState &board, const std::string &directory,
             const std::function<std::unique_ptr<LedController>()> &make, const std::string &target,
             const Plugging &plugging) {
    // One cycle first, so that what the system keeps once a link was used is in the baseline.
    LedFigures warmUp;
    RunCycles(1, board, make, target, plugging, warmUp);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const ResourceCounts before = CountResources(directory);
    const int cycles = SoakCount(100);
    LedFigures figures;
    RunCycles(cycles, board, make, target, plugging, figures);
    const ResourceCounts after = SettledResources(directory, before);
    Summary(name, cycles, figures.calls, before, after,
            "losses_seen=" + std::to_string(figures.losses) + " recoveries=" + std::to_string(figures.recoveries) +
                " (frame figure: the host thread's request calls)");
    EXPECT_EQ(figures.losses, cycles);
    EXPECT_EQ(figures.recoveries, cycles);
    EXPECT_TRUE(figures.calls.WithinBudget()) << figures.calls.OverBudget() << " of " << figures.calls.Calls()
                                              << " over budget, longest " << figures.calls.LongestUs() << " us";
    EXPECT_TRUE(SameResources(before, after));
}

TEST(LedReplugSoak, NetworkBoardGoesAwayAndComesBack) {
    int error = 0;
    ASSERT_TRUE(platform::NetStartup(error));
    sim::WledBoardState board;
    sim::WledHttpSim http(board);
    sim::DdpReceiverSim ddp(board);
    ASSERT_TRUE(http.Start());
    ASSERT_TRUE(ddp.Start());
    // Gone from the network: the board either never answers or drops every connection; the
    // pixels it would have shown are lost on the way, as datagrams are.
    int unplugs = 0;
    Plugging plugging{[&] {
                          sim::HttpScript gone;
                          gone.answer = ++unplugs % 2 == 0 ? sim::HttpAnswer::Silent : sim::HttpAnswer::Close;
                          http.SetInfoDefault(gone);
                          http.SetStateDefault(gone);
                      },
                      [&] {
                          http.SetInfoDefault(sim::HttpScript{});
                          http.SetStateDefault(sim::HttpScript{});
                      }};
    RunSoak(
        "led_replug_network", board, "",
        [&] {
            return std::make_unique<LedController>(
                std::make_unique<halolight::WledDdpTransport>(http.Port(), ddp.Port()), 255);
        },
        "127.0.0.1", plugging);
    ddp.Stop();
    http.Stop();
    platform::NetCleanup();
}

#if !defined(_WIN32)
TEST(LedReplugSoak, SerialBoardUnpluggedAndPluggedBackIn) {
    char pattern[] = "/tmp/orvane-soak-serial-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    {
        sim::WledBoardState board;
        sim::SerialPeerSim peer(board, dir + "/ttyACM9");
        ASSERT_TRUE(peer.Plug());
        Plugging plugging{[&] { peer.Unplug(); }, [&] { ASSERT_TRUE(peer.Plug()); }};
        RunSoak(
            "led_replug_serial", board, dir,
            [&] {
                return std::make_unique<LedController>(std::make_unique<halolight::WledSerialTransport>(dir + "/"),
                                                       255);
            },
            "ttyACM9", plugging);
        peer.Unplug();
    }
    EXPECT_EQ(rmdir(dir.c_str()), 0) << "something was left in the device directory";
}
#endif

} // namespace
} // namespace orvane::soak
