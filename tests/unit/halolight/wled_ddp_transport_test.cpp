// The network transport against the simulated board on loopback: the probe at Open, DDP wire
// images and sequence numbers, state bodies, and the failure codes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "halolight/wled_ddp_transport.h"
#include "platform/inet_socket.h"
#include "platform/net_startup.h"
#include "platform/transport_errors.h"
#include "sim/ddp_receiver_sim.h"
#include "sim/wled_http_sim.h"
#include "tests/support/event_wait.h"

#if defined(_WIN32)
// The "refused" case in OpenFailureCodes compares LastError with the socket layer's own code,
// which differs by platform.
constexpr uint32_t kRefused = 10061; // WSAECONNREFUSED
#else
#include <cerrno>
constexpr uint32_t kRefused = ECONNREFUSED;
#endif

namespace orvane {
namespace {

using halolight::WledDdpTransport;
using sim::BoardEventKind;
using sim::HttpAnswer;
using test::kEventWait;
using test::kEventWaitMs;

// Whether the board accepted a connection after it had counted `before`. One that is expected may
// be counted only after the client gave up (a silent board's), so that is waited for.
bool BoardReached(const sim::WledHttpSim &http, int before, bool expected) {
    // With `expected` false the loop body never runs and the count is read once, so cases that
    // should stay off the network cost no waiting. With it true, the loop ends at the first new
    // connection or at the deadline, and the final comparison gives the verdict either way.
    const auto until = std::chrono::steady_clock::now() + kEventWait;
    while (expected && http.Connections() <= before && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return http.Connections() > before;
}

// Runs a fresh transport against an HTTP and a DDP simulator that record into one shared board, so
// a test can check the order of events across both channels. The transport is built but not
// opened; each test calls Open itself, after scripting whatever answers the probe should meet.
class WledDdpTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        int error = 0;
        ASSERT_TRUE(platform::NetStartup(error));
        ASSERT_TRUE(http.Start());
        ASSERT_TRUE(ddp.Start());
        // Built only after both simulators have started, because it takes their port numbers here.
        transport = std::make_unique<WledDdpTransport>(http.Port(), ddp.Port(), kEventWaitMs);
    }
    void TearDown() override {
        // The transport goes first, while its peers and the socket layer still exist; NetCleanup
        // comes last, after everything that uses sockets has stopped.
        transport.reset();
        ddp.Stop();
        http.Stop();
        platform::NetCleanup();
    }
    // Fills three bytes per LED with 1, 2, 3 and so on, so a shifted or swapped byte shows up in a
    // comparison. Values stay distinct and non-zero up to 85 LEDs (255 bytes); the next byte would
    // wrap to 0.
    std::vector<uint8_t> Pixels(int leds) {
        std::vector<uint8_t> pixels(static_cast<size_t>(3 * leds));
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<uint8_t>(i + 1);
        }
        return pixels;
    }

    // Must stay declared before the two simulators: members are constructed in declaration order,
    // and both are initialised from it.
    sim::WledBoardState board;
    sim::WledHttpSim http{board};
    sim::DdpReceiverSim ddp{board};
    std::unique_ptr<WledDdpTransport> transport;
};

TEST_F(WledDdpTransportTest, OpenProbesInfoThenResetsTheSegment) {
    http.SetLedCount(12);
    ASSERT_TRUE(transport->Open("127.0.0.1"));
    EXPECT_TRUE(transport->IsOpen());
    EXPECT_EQ(transport->LastError(), 0u);
    EXPECT_EQ(transport->ReportedLedCount(), 12);
    auto events = board.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, BoardEventKind::HttpInfo);
    EXPECT_EQ(events[1].kind, BoardEventKind::HttpState);
    EXPECT_EQ(events[1].text, "{\"seg\":[{\"on\":true,\"fx\":0,\"col\":[[0,0,0]]}]}");
}

TEST_F(WledDdpTransportTest, RejectedSegmentResetDoesNotFailOpen) {
    http.PushStateAnswer({HttpAnswer::ServerError, {}, ""});
    EXPECT_TRUE(transport->Open("127.0.0.1"));
    // Exactly one state request shows that the reset was attempted, and that it was not retried
    // after the error answer.
    EXPECT_EQ(board.EventsOf(BoardEventKind::HttpState).size(), 1u);
}

TEST_F(WledDdpTransportTest, OpenFailureCodes) {
    // A port nothing listens on: bound once, then released.
    platform::SocketHandle probe = platform::SocketOpen(platform::SocketKind::Tcp);
    platform::Ipv4Endpoint freed;
    // Port 0 lets the system pick a free port. The number has to be read back before the close,
    // since it belongs to this socket.
    ASSERT_EQ(platform::SocketBind(probe, {platform::LoopbackAddress(), 0}), 0u);
    ASSERT_TRUE(platform::SocketLocalEndpoint(probe, freed));
    platform::SocketClose(probe);

    // `info` is the scripted reply to the probe and is queued only when `reachesBoard` is set.
    // `refusedPort` points the transport at the released port instead of the simulator. The "no
    // count" and "count 0" rows answer with status 200, so their failure comes from the body
    // alone.
    const struct {
        const char *name;
        const char *target;
        sim::HttpScript info;
        bool refusedPort;
        uint32_t error;
        bool reachesBoard;
    } cases[] = {
        {"host name", "wled.local", {}, false, platform::kErrorInvalidArg, false},
        {"IPv6 text", "::1", {}, false, platform::kErrorInvalidArg, false},
        {"empty", "", {}, false, platform::kErrorInvalidArg, false},
        {"null", nullptr, {}, false, platform::kErrorInvalidArg, false},
        {"no count",
         "127.0.0.1",
         {HttpAnswer::Raw, {}, "HTTP/1.1 200 OK\r\n\r\n{\"leds\":{}}"},
         false,
         platform::kErrorInvalidData,
         true},
        {"count 0",
         "127.0.0.1",
         {HttpAnswer::Raw, {}, "HTTP/1.1 200 OK\r\n\r\n{\"leds\":{\"count\":0}}"},
         false,
         platform::kErrorInvalidData,
         true},
        {"no answer", "127.0.0.1", {HttpAnswer::Silent, {}, ""}, false, platform::kErrorTimedOut, true},
        {"refused", "127.0.0.1", {}, true, kRefused, false},
    };
    for (const auto &c : cases) {
        board.ClearEvents();
        // The connection counter keeps running across cases, so each case is measured against its
        // own starting value.
        int before = http.Connections();
        // A board that never answers is given up at the transport's own wait. Every other case
        // ends on what the board did, or before it is asked: returning at all is the verdict.
        const bool silent = c.info.answer == HttpAnswer::Silent;
        WledDdpTransport t(c.refusedPort ? freed.port : http.Port(), ddp.Port(),
                           silent ? WledDdpTransport::kHttpTimeoutMs : kEventWaitMs);
        if (c.reachesBoard) {
            http.PushInfoAnswer(c.info);
        }
        EXPECT_FALSE(t.Open(c.target)) << c.name;
        EXPECT_FALSE(t.IsOpen()) << c.name;
        EXPECT_EQ(t.LastError(), c.error) << c.name;
        EXPECT_EQ(BoardReached(http, before, c.reachesBoard), c.reachesBoard) << c.name;
        // A failed probe sends no segment reset.
        EXPECT_TRUE(board.EventsOf(BoardEventKind::HttpState).empty()) << c.name;
    }
}

TEST_F(WledDdpTransportTest, TwelveLedsGoOutAsTenTwiceWithOneSequence) {
    ASSERT_TRUE(transport->Open("127.0.0.1"));
    std::vector<uint8_t> pixels = Pixels(12);
    const auto start = std::chrono::steady_clock::now();
    // Twelve LEDs are handed over, but only the first ten are sent: bytes 1 to 30 go out and bytes
    // 31 to 36, the last two LEDs, are dropped without an error.
    ASSERT_TRUE(transport->SendFrame(pixels.data(), 12));
    // The copies go out 20 ms apart. Timed at the sender: a wait never ends early, while a busy
    // receiver may read both copies at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(transport->LastError(), 0u);
    ASSERT_TRUE(board.WaitForCount(BoardEventKind::DdpFrame, 2, kEventWait));
    auto frames = board.EventsOf(BoardEventKind::DdpFrame);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(board.EventsOf(BoardEventKind::DdpRejected).empty());
    for (const auto &frame : frames) {
        // 10 header bytes plus 10 LEDs of 3 bytes each.
        EXPECT_EQ(frame.wireBytes, 40u);
        EXPECT_EQ(frame.sequence, 1);
        EXPECT_EQ(frame.pixels, std::vector<uint8_t>(pixels.begin(), pixels.begin() + 30));
    }
    auto picture = board.Picture();
    EXPECT_EQ(std::vector<uint8_t>(picture.begin(), picture.end()),
              std::vector<uint8_t>(pixels.begin(), pixels.begin() + 30));
}

TEST_F(WledDdpTransportTest, PacketHeaderByteForByte) {
    uint8_t packet[WledDdpTransport::kMaxPacketBytes];
    std::vector<uint8_t> pixels = Pixels(10);
    size_t length = WledDdpTransport::BuildPacket(pixels.data(), 10, 9, packet);
    ASSERT_EQ(length, 40u);
    // The second byte is the sequence number passed in, 9. The last two are the payload length,
    // high byte first: 0x001E is 30, for 10 LEDs.
    const uint8_t header[] = {0x41, 0x09, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E};
    EXPECT_EQ(std::vector<uint8_t>(packet, packet + 10), std::vector<uint8_t>(header, header + 10));
    EXPECT_EQ(std::vector<uint8_t>(packet + 10, packet + 40), pixels);
    // One LED gives 10 + 3 = 13 bytes and a length field of 3. The buffer still holds the earlier
    // packet beyond that, so only the returned length tells where this one ends.
    length = WledDdpTransport::BuildPacket(pixels.data(), 1, 1, packet);
    EXPECT_EQ(length, 13u);
    EXPECT_EQ(packet[8], 0x00);
    EXPECT_EQ(packet[9], 0x03);
}

TEST_F(WledDdpTransportTest, SequenceRunsOneToFifteenAndOpenResetsIt) {
    ASSERT_TRUE(transport->Open("127.0.0.1"));
    std::vector<uint8_t> pixels = Pixels(10);
    // Sixteen frames go one past the top of the range: the sixteenth must wrap from 15 to 1,
    // skipping 0.
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(transport->SendFrame(pixels.data(), 10));
    }
    // Opened again without a Close. The next frame would carry 2 if the sequence simply went on;
    // it must carry 1.
    ASSERT_TRUE(transport->Open("127.0.0.1"));
    ASSERT_TRUE(transport->SendFrame(pixels.data(), 10));
    // 16 + 1 frames, each sent twice, make 34 packets.
    ASSERT_TRUE(board.WaitForCount(BoardEventKind::DdpFrame, 34, kEventWait));
    auto frames = board.EventsOf(BoardEventKind::DdpFrame);
    std::vector<int> sequences;
    // Steps by pairs, the two copies of one frame, which must share a sequence number.
    for (size_t i = 0; i < frames.size(); i += 2) {
        EXPECT_EQ(frames[i].sequence, frames[i + 1].sequence);
        sequences.push_back(frames[i].sequence);
    }
    EXPECT_EQ(sequences, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 1}));
}

TEST_F(WledDdpTransportTest, SendFrameRefusals) {
    std::vector<uint8_t> pixels = Pixels(10);
    // Closed first, then open with bad arguments.
    EXPECT_FALSE(transport->SendFrame(pixels.data(), 10));
    EXPECT_EQ(transport->LastError(), platform::kErrorInvalidArg);
    ASSERT_TRUE(transport->Open("127.0.0.1"));
    for (int32_t count : {0, -1}) {
        EXPECT_FALSE(transport->SendFrame(pixels.data(), count)) << count;
        EXPECT_EQ(transport->LastError(), platform::kErrorInvalidArg) << count;
    }
    EXPECT_FALSE(transport->SendFrame(nullptr, 10));
    EXPECT_TRUE(transport->IsOpen());
    // Absence has no event to wait for, so this allows 50 ms, longer than the 20 ms between
    // copies, for a stray packet to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(board.EventsOf(BoardEventKind::DdpFrame).empty());
}

TEST_F(WledDdpTransportTest, StateBodies) {
    ASSERT_TRUE(transport->Open("127.0.0.1"));
    // Drops the segment reset that Open posted, which would otherwise be the first body in the
    // list.
    board.ClearEvents();
    EXPECT_TRUE(transport->SetBrightness(0));
    EXPECT_TRUE(transport->SetBrightness(255));
    EXPECT_TRUE(transport->SetPower(true));
    EXPECT_TRUE(transport->SetPower(false));
    std::vector<std::string> bodies;
    for (const auto &event : board.EventsOf(BoardEventKind::HttpState)) {
        bodies.push_back(event.text);
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{"{\"bri\":0}", "{\"bri\":255}", "{\"on\":true}", "{\"on\":false}"}));
    EXPECT_FALSE(board.PoweredOn());
    EXPECT_EQ(board.Brightness(), 255);
}

TEST_F(WledDdpTransportTest, StateFailuresKeepTheLinkOpen) {
    ASSERT_TRUE(transport->Open("127.0.0.1"));
    // Queued after Open, so that the reset sent there does not use up the error answer.
    http.PushStateAnswer({HttpAnswer::ServerError, {}, ""});
    EXPECT_FALSE(transport->SetPower(true));
    EXPECT_NE(transport->LastError(), 0u);
    EXPECT_TRUE(transport->IsOpen());
    // The same call now works without reopening, and success clears the error left by the failed
    // one.
    EXPECT_TRUE(transport->SetPower(true));
    EXPECT_EQ(transport->LastError(), 0u);
}

TEST_F(WledDdpTransportTest, StateOnClosedTransportSendsNothing) {
    int before = http.Connections();
    EXPECT_FALSE(transport->SetPower(true));
    EXPECT_EQ(transport->LastError(), platform::kErrorInvalidArg);
    EXPECT_FALSE(transport->SetBrightness(10));
    EXPECT_EQ(http.Connections(), before);
}

TEST_F(WledDdpTransportTest, CloseIsIdempotentAndKeepsCountAndError) {
    http.SetLedCount(7);
    ASSERT_TRUE(transport->Open("127.0.0.1"));
    transport->Close();
    transport->Close();
    EXPECT_FALSE(transport->IsOpen());
    EXPECT_EQ(transport->ReportedLedCount(), 7);
    // This target is rejected as an invalid argument, leaving an error for the following Close to
    // preserve.
    EXPECT_FALSE(transport->Open("nope"));
    transport->Close();
    EXPECT_EQ(transport->LastError(), platform::kErrorInvalidArg);
}

} // namespace
} // namespace orvane
