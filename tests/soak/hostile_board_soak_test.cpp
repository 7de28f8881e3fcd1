// LED boards that misbehave under the running driver. On the network: answers of garbage, a
// header a megabyte long, one byte a second, a close in the middle of an answer, a board that takes
// connections and never reads them. On a serial line: a board that floods its output back.
// Throughout, frames stay short, the process's memory stays bounded and every control-pipe command
// is answered; a polite board that follows is driven correctly.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "halolight/led_controller.h"
#include "sim/loopback_board.h"
#include "sim/wled_board_state.h"
#include "sim/wled_http_sim.h"
#include "tests/soak/led_soak_client.h"
#include "tests/soak/soak_driver.h"
#include "tests/support/control_test_endpoint.h"

#if !defined(_WIN32)
#include <unistd.h>

#include "sim/serial_peer_sim.h"
#endif

namespace orvane::soak {
namespace {

using Clock = std::chrono::steady_clock;

// More than the HTTP client would ever keep of one answer, many times over: a buffer that grew
// with what a board sends would pass it within the megabyte-long header alone.
constexpr long long kMemoryGrowthBound = 8LL << 20;
#if defined(ORVANE_SOAK_SANITIZED)
constexpr bool kSanitized = true; // the resident size is reported only (tests/soak/CMakeLists.txt)
#else
constexpr bool kSanitized = false;
#endif

struct Hostility {
    const char *name;
    std::function<void()> begin;
    std::function<void()> end;
};

// Commands the whole time the board misbehaves; each must get its usual answer.
void Endure(LedSoakClient &client, std::chrono::milliseconds span) {
    auto until = Clock::now() + span;
    int step = 0;
    while (Clock::now() < until) {
        const int brightness = 1 + step % 200;
        client.Expect("halolight bri " + std::to_string(brightness),
                      "OK bri=" + std::to_string(brightness) + " ceiling=255");
        client.Expect("halolight fill 0a0b0c", "OK fill=0A0B0C leds=10");
        client.ExpectStartingWith("halolight status", "transport: ");
        client.Idle(std::chrono::milliseconds(20));
        ++step;
    }
}

struct Figures {
    FrameClock frames;
    int commands = 0;
    int wrongReplies = 0;
    long long memoryBefore = -1;
    long long memoryAfter = -1;
    std::string recovered;
};

// One driver through each hostility in turn, each followed by the polite board.
void RunHostilities(const std::function<void(SoakDriver &)> &configure, sim::WledBoardState &board,
                    const std::vector<Hostility> &hostilities, std::chrono::milliseconds span, Figures &figures) {
    auto driver = std::make_unique<SoakDriver>();
    driver->host.SetSetting("halolight_brightness_ceiling", int32_t{255});
    configure(*driver);
    ASSERT_EQ(driver->Init(), vr::VRInitError_None);
    LedSoakClient soak(*driver, board);
    ASSERT_TRUE(soak.Reaches(1, 100)) << "the LEDs did not come up";
    figures.memoryBefore = ResidentBytes();
    int colour = 20;
    for (const Hostility &h : hostilities) {
        SCOPED_TRACE(h.name);
        driver->ForgetRecords();
        h.begin();
        Endure(soak, span);
        h.end();
        ++colour;
        const bool back = soak.Reaches(static_cast<uint8_t>(colour), colour);
        EXPECT_TRUE(back) << "the polite board that followed was not driven: it shows "
                          << static_cast<int>(board.Picture()[0]) << " at brightness " << board.Brightness()
                          << ", the link is " << static_cast<int>(soak.Link());
        figures.recovered += std::string(back ? " " : " !") + h.name;
    }
    figures.memoryAfter = ResidentBytes();
    driver->Cleanup();
    figures.frames = driver->frames;
    figures.commands = soak.Commands();
    figures.wrongReplies = soak.WrongReplies();
}

// A warm-up run first, through the first hostility briefly, so that what the process keeps once
// used (a thread the system starts for its socket calls) is in the baseline; then the hostilities,
// with the figures in one summary line.
void RunSoak(const std::string &name, const std::string &directory, const std::function<void(SoakDriver &)> &configure,
             sim::WledBoardState &board, const std::vector<Hostility> &hostilities) {
    const std::chrono::milliseconds span(SoakCount(20) * 1000);
    Figures f;
    auto [before, after] = MeasuredRun(directory, 0, 1, [&](int count) {
        f = Figures{};
        if (count == 0) {
            RunHostilities(configure, board, {hostilities.front()}, std::chrono::milliseconds(500), f);
        } else {
            RunHostilities(configure, board, hostilities, span, f);
        }
    });
    Summary(name, static_cast<int>(hostilities.size()), f.frames, before, after,
            "pattern_ms=" + std::to_string(span.count()) + " commands=" + std::to_string(f.commands) +
                " wrong_replies=" + std::to_string(f.wrongReplies) +
                " rss_kib=" + std::to_string(f.memoryBefore / 1024) + "->" + std::to_string(f.memoryAfter / 1024) +
                " recovered:" + f.recovered);
    EXPECT_EQ(f.wrongReplies, 0);
    EXPECT_TRUE(FramesWithinBudget(f.frames));
    EXPECT_TRUE(SameResources(before, after));
    if (!kSanitized && f.memoryBefore > 0 && f.memoryAfter > 0) {
        EXPECT_LT(f.memoryAfter - f.memoryBefore, kMemoryGrowthBound);
    }
}

TEST(HostileBoardSoak, NetworkBoardThatMisbehaves) {
    const std::string &directory = test::PrivateRuntimeDirectory();
    sim::LoopbackBoard loopback;
    ASSERT_TRUE(loopback.Ready());
    sim::WledBoardState &board = loopback.state;
    sim::WledHttpSim &http = *loopback.http;
    {
        const uint16_t httpPort = http.Port();
        const uint16_t ddpPort = loopback.ddp->Port();
        auto configure = [httpPort, ddpPort](SoakDriver &driver) { driver.UseNetworkBoard(httpPort, ddpPort); };

        auto answering = [&http](sim::HttpScript script) {
            return [&http, script] {
                http.SetInfoDefault(script);
                http.SetStateDefault(script);
            };
        };
        auto polite = answering(sim::HttpScript{});
        sim::HttpScript garbage;
        garbage.answer = sim::HttpAnswer::Garbage;
        sim::HttpScript longHeader;
        longHeader.answer = sim::HttpAnswer::Raw;
        longHeader.raw = "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(1 << 20, 'a') +
                         "\r\nConnection: close\r\n\r\n{\"success\":true}";
        sim::HttpScript trickle;
        trickle.answer = sim::HttpAnswer::Trickle;
        trickle.spacing = std::chrono::milliseconds(1000);
        trickle.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"success\":true}";
        sim::HttpScript cutShort;
        cutShort.answer = sim::HttpAnswer::CutShort;
        const std::vector<Hostility> hostilities = {
            {"garbage", answering(garbage), polite},
            {"megabyte_header", answering(longHeader), polite},
            {"byte_a_second", answering(trickle), polite},
            {"closes_mid_answer", answering(cutShort), polite},
            {"never_reads", [&http] { http.SetDeaf(true); }, [&http] { http.SetDeaf(false); }},
        };
        RunSoak("hostile_board_network", directory, configure, board, hostilities);
    }
}

#if !defined(_WIN32)
TEST(HostileBoardSoak, SerialBoardThatFloodsItsOutputBack) {
    const std::string &directory = test::PrivateRuntimeDirectory();
    char pattern[] = "/tmp/orvane-hostile-serial-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string devices = pattern;
    {
        sim::WledBoardState board;
        sim::SerialPeerSim peer(board, devices + "/ttyACM9");
        ASSERT_TRUE(peer.Plug());
        auto configure = [&devices](SoakDriver &driver) { driver.UseSerialBoard(devices); };
        const std::vector<Hostility> hostilities = {
            {"floods_back", [&peer] { peer.SetFlood(true); }, [&peer] { peer.SetFlood(false); }},
            {"never_reads", [&peer] { peer.SetReading(false); }, [&peer] { peer.SetReading(true); }},
        };
        RunSoak("hostile_board_serial", directory, configure, board, hostilities);
        peer.Unplug();
    }
    EXPECT_EQ(rmdir(devices.c_str()), 0) << "something was left in the device directory";
}
#endif

} // namespace
} // namespace orvane::soak
