// The serial transport against the board's end of a pseudo-terminal: wire images, line settings,
// refusals, time-outs and a port that vanishes.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "halolight/led_controller.h"
#include "halolight/wled_serial_transport.h"
#include "platform/transport_errors.h"
#include "sim/serial_peer_sim.h"
#include "tests/support/event_wait.h"

namespace orvane {
namespace {

using halolight::WledSerialTransport;
using sim::BoardEventKind;
using Clock = std::chrono::steady_clock;
using test::kEventWait;

// Each test gets its own temporary directory with a simulated board plugged in there as ttyACM7,
// and a transport that looks for ports in that directory instead of the system's. Tests therefore
// pass bare port names to Open, and a name such as ttyACM8 is reliably absent.
class WledSerialTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/orvane-serial-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        peer = std::make_unique<sim::SerialPeerSim>(board, dir + "/ttyACM7");
        ASSERT_TRUE(peer->Plug());
        transport = std::make_unique<WledSerialTransport>(dir + "/");
    }
    // The order matters: the transport lets go of the port before the peer goes, and rmdir removes
    // only an empty directory, so it has to come last. In the controller test the transport has
    // been moved away by now, and reset on the empty pointer does nothing.
    void TearDown() override {
        transport.reset();
        peer.reset();
        rmdir(dir.c_str());
    }

    std::string dir;
    // Declared before the peer that is built on it, so that it is also destroyed after it.
    sim::WledBoardState board;
    std::unique_ptr<sim::SerialPeerSim> peer;
    std::unique_ptr<WledSerialTransport> transport;
};

// Polls every 5 ms until the deadline, then reads the status once more, and that last reading is
// the result. A status held only between two polls can be missed, so wait only for states that
// last.
bool WaitForStatus(const halolight::LedController &controller, halolight::LedLinkStatus status) {
    const auto until = Clock::now() + kEventWait;
    while (controller.GetLinkStatus() != status && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return controller.GetLinkStatus() == status;
}

TEST_F(WledSerialTransportTest, TenLedFrameWrittenTwiceByteForByte) {
    ASSERT_TRUE(transport->Open("ttyACM7"));
    EXPECT_EQ(transport->LastError(), 0u);
    std::vector<uint8_t> pixels(30);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // A ramp from 0xA0 to 0xBD: no two bytes are equal, so a swapped, lost or shifted byte
        // shows up in the comparison.
        pixels[i] = static_cast<uint8_t>(0xA0 + i);
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(transport->SendFrame(pixels.data(), 10));
    // The copies go out 20 ms apart. Timed at the sender: a wait never ends early, while a busy
    // peer may read both copies at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    ASSERT_TRUE(board.WaitForCount(BoardEventKind::SerialFrame, 2, kEventWait));
    auto frames = board.EventsOf(BoardEventKind::SerialFrame);
    ASSERT_EQ(frames.size(), 2u);
    for (const auto &frame : frames) {
        // 6 header bytes and 10 LEDs of 3 bytes each: 6 + 30 = 36.
        EXPECT_EQ(frame.wireBytes, 36u);
        EXPECT_EQ(frame.pixels, pixels);
    }
    EXPECT_TRUE(board.EventsOf(BoardEventKind::SerialRejected).empty());

    uint8_t image[WledSerialTransport::kMaxFrameBytes];
    ASSERT_EQ(WledSerialTransport::BuildFrame(pixels.data(), 10, image), 36u);
    // The Adalight header: "Ada", the LED count less one as high and low byte, then both of these
    // XORed with 0x55. For 10 LEDs that is 0x00, 0x09 and 0x00 ^ 0x09 ^ 0x55 = 0x5C.
    const uint8_t head[] = {0x41, 0x64, 0x61, 0x00, 0x09, 0x5C};
    EXPECT_EQ(std::vector<uint8_t>(image, image + 6), std::vector<uint8_t>(head, head + 6));
}

TEST_F(WledSerialTransportTest, OneLedFrame) {
    ASSERT_TRUE(transport->Open("ttyACM7"));
    const uint8_t pixel[] = {0x12, 0x34, 0x56};
    ASSERT_TRUE(transport->SendFrame(pixel, 1));
    ASSERT_TRUE(board.WaitForCount(BoardEventKind::SerialFrame, 2, kEventWait));
    for (const auto &frame : board.EventsOf(BoardEventKind::SerialFrame)) {
        EXPECT_EQ(frame.wireBytes, 9u);
        EXPECT_EQ(frame.pixels, std::vector<uint8_t>(pixel, pixel + 3));
    }
    uint8_t image[WledSerialTransport::kMaxFrameBytes];
    ASSERT_EQ(WledSerialTransport::BuildFrame(pixel, 1, image), 9u);
    // The smallest frame: one LED is sent as count 0, so the check byte is 0x55 itself, and the
    // three colour bytes follow unchanged.
    const uint8_t expected[] = {0x41, 0x64, 0x61, 0x00, 0x00, 0x55, 0x12, 0x34, 0x56};
    EXPECT_EQ(std::vector<uint8_t>(image, image + 9), std::vector<uint8_t>(expected, expected + 9));
}

TEST_F(WledSerialTransportTest, StateLinesAndTheirLengths) {
    ASSERT_TRUE(transport->Open("ttyACM7"));
    EXPECT_TRUE(transport->SetBrightness(128));
    EXPECT_TRUE(transport->SetBrightness(0));
    EXPECT_TRUE(transport->SetBrightness(255));
    EXPECT_TRUE(transport->SetPower(true));
    EXPECT_TRUE(transport->SetPower(false));
    ASSERT_TRUE(board.WaitForCount(BoardEventKind::SerialLine, 5, kEventWait));
    // The byte counts include the newline that ends each line on the wire, while the text is
    // without it: {"bri":0} is 9 characters and counts 10.
    const struct {
        const char *text;
        size_t bytes;
    } expected[] = {
        {"{\"bri\":128}", 12}, {"{\"bri\":0}", 10},    {"{\"bri\":255}", 12},
        {"{\"on\":true}", 12}, {"{\"on\":false}", 13},
    };
    auto lines = board.EventsOf(BoardEventKind::SerialLine);
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i].text);
        EXPECT_EQ(lines[i].wireBytes, expected[i].bytes) << expected[i].text;
    }
    EXPECT_TRUE(board.EventsOf(BoardEventKind::SerialRejected).empty());
}

TEST_F(WledSerialTransportTest, LineIsRaw115200WithoutHangupOnClose) {
    ASSERT_TRUE(transport->Open("ttyACM7"));
    termios tio;
    ASSERT_TRUE(peer->LineSettings(tio));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // With HUPCL clear, closing the port does not drop the modem control lines, which many boards
    // take as a reset.
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | HUPCL | CRTSCTS), 0u);
    // Output processing could turn a 0x0A inside a frame into two bytes and shift every colour
    // after it.
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

TEST_F(WledSerialTransportTest, SendFrameRefusalsWriteNothingAndKeepLastError) {
    // Room for 11 LEDs, so the refused count of 11 still describes memory that exists.
    const uint8_t pixels[33] = {};
    // Closed, with an error from a failed open still stored.
    EXPECT_FALSE(transport->Open("ttyACM8"));
    EXPECT_EQ(transport->LastError(), static_cast<uint32_t>(ENOENT));
    // The count is judged before the port: a closed transport would otherwise store the
    // invalid-handle code over the ENOENT.
    for (int32_t count : {0, 11, -1}) {
        EXPECT_FALSE(transport->SendFrame(pixels, count)) << count;
        EXPECT_EQ(transport->LastError(), static_cast<uint32_t>(ENOENT)) << count;
    }
    // Open: the refusals leave the 0 of the open alone and send no byte.
    ASSERT_TRUE(transport->Open("ttyACM7"));
    for (int32_t count : {0, 11}) {
        EXPECT_FALSE(transport->SendFrame(pixels, count)) << count;
    }
    EXPECT_FALSE(transport->SendFrame(nullptr, 10));
    EXPECT_EQ(transport->LastError(), 0u);
    EXPECT_TRUE(transport->IsOpen());
    // A marker: bytes arrive in order, so once this line is in, anything a refused frame had
    // written would already be among the events. Exactly one event means nothing was.
    EXPECT_TRUE(transport->SetPower(true));
    ASSERT_TRUE(board.WaitForCount(BoardEventKind::SerialLine, 1, kEventWait));
    EXPECT_EQ(board.Events().size(), 1u);
}

TEST_F(WledSerialTransportTest, WritesWhileClosedFailWithInvalidHandle) {
    EXPECT_FALSE(transport->SetPower(true));
    EXPECT_EQ(transport->LastError(), platform::kErrorInvalidHandle);
    ASSERT_TRUE(transport->Open("ttyACM7"));
    transport->Close();
    // A second Close on a closed transport has to be harmless.
    transport->Close();
    EXPECT_FALSE(transport->IsOpen());
    EXPECT_FALSE(transport->SetBrightness(3));
    EXPECT_EQ(transport->LastError(), platform::kErrorInvalidHandle);
}

TEST_F(WledSerialTransportTest, OpenTakesAtLeastTheSettleTimeAndReopens) {
    auto start = Clock::now();
    ASSERT_TRUE(transport->Open("ttyACM7"));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
    // Opening again without a Close in between must leave a working port, which the line written
    // next proves.
    ASSERT_TRUE(transport->Open("ttyACM7"));
    EXPECT_TRUE(transport->SetPower(true));
    EXPECT_TRUE(board.WaitForCount(BoardEventKind::SerialLine, 1, kEventWait));
}

TEST_F(WledSerialTransportTest, StalledBoardTimesOutAndCloses) {
    ASSERT_TRUE(transport->Open("ttyACM7"));
    // Reading stops first, or the peer would drain what Fill puts in. The line must be full,
    // because otherwise the few bytes of a power line would fit in the buffer and the write would
    // succeed.
    peer->SetReading(false);
    ASSERT_TRUE(peer->Fill());
    // The board never reads again, so only the write's own time-out can end it: that it returns
    // at all, with the time-out's code, shows the bound (a wait for ever trips CTest's time-out).
    auto start = Clock::now();
    EXPECT_FALSE(transport->SetPower(true));
    auto spent = Clock::now() - start;
    EXPECT_EQ(transport->LastError(), platform::kErrorAborted);
    EXPECT_FALSE(transport->IsOpen());
    // A little under the transport's 100 ms wait, to leave slack for timer granularity.
    EXPECT_GE(spent, std::chrono::milliseconds(90));
}

TEST_F(WledSerialTransportTest, PortVanishingClosesTheTransport) {
    ASSERT_TRUE(transport->Open("ttyACM7"));
    peer->Unplug();
    const uint8_t pixels[30] = {};
    EXPECT_FALSE(transport->SendFrame(pixels, 10));
    // Which error a vanished port gives is left open; only the failed reopen below has a fixed
    // code, as the name no longer exists.
    EXPECT_NE(transport->LastError(), 0u);
    EXPECT_FALSE(transport->IsOpen());
    EXPECT_FALSE(transport->Open("ttyACM7"));
    EXPECT_EQ(transport->LastError(), static_cast<uint32_t>(ENOENT));
    ASSERT_TRUE(peer->Plug());
    EXPECT_TRUE(transport->Open("ttyACM7"));
}

TEST_F(WledSerialTransportTest, ControllerRecoversFromAnUnpluggedPort) {
    // The controller takes ownership, so the fixture's transport is empty from here on. A ceiling
    // of 255 leaves colours unscaled, so 0xFF reaches the board as 0xFF.
    halolight::LedController controller(std::move(transport), 255);
    ASSERT_TRUE(controller.Start("ttyACM7"));
    std::vector<uint8_t> red(30, 0);
    for (size_t i = 0; i < 30; i += 3) {
        red[i] = 0xFF;
    }
    ASSERT_TRUE(controller.RequestFrame(red.data(), 10));
    ASSERT_TRUE(board.WaitForCount(BoardEventKind::SerialFrame, 2, kEventWait));
    peer->Unplug();
    // The request is accepted although the port is gone: the loss shows in the link status, not in
    // this result.
    ASSERT_TRUE(controller.RequestFrame(red.data(), 10));
    EXPECT_TRUE(WaitForStatus(controller, halolight::LedLinkStatus::Reconnecting))
        << static_cast<uint32_t>(controller.GetLinkStatus());
    // Cleared while the port is still unplugged, so that events[0] below is the first thing sent
    // after the return.
    board.ClearEvents();
    ASSERT_TRUE(peer->Plug());
    EXPECT_TRUE(WaitForStatus(controller, halolight::LedLinkStatus::Open))
        << static_cast<uint32_t>(controller.GetLinkStatus());
    // Back with the user's state restored: power, then the picture it showed.
    ASSERT_TRUE(board.WaitForCount(BoardEventKind::SerialFrame, 2, kEventWait));
    auto events = board.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, BoardEventKind::SerialLine);
    EXPECT_EQ(events[0].text, "{\"on\":true}");
    EXPECT_EQ(board.Picture()[0], 0xFF);
    EXPECT_TRUE(board.PoweredOn());
    // The next request goes out.
    board.ClearEvents();
    ASSERT_TRUE(controller.RequestPixel(0, 0, 0xFF, 0));
    ASSERT_TRUE(board.WaitForCount(BoardEventKind::SerialFrame, 2, kEventWait));
    auto picture = board.Picture();
    EXPECT_EQ(picture[0], 0);
    EXPECT_EQ(picture[1], 0xFF);
    // The red of LED 1 is still there: the single pixel was laid over the restored picture, not
    // over a black one.
    EXPECT_EQ(picture[3], 0xFF);
    controller.Stop();
}

// A line written just before Close still reaches the board: queued output is not thrown away.
TEST_F(WledSerialTransportTest, LastLineBeforeCloseArrives) {
    // Each open flushes what the line held before, so every round waits for its line.
    for (size_t i = 0; i < 20; ++i) {
        ASSERT_TRUE(transport->Open("ttyACM7"));
        ASSERT_TRUE(transport->SetPower(false));
        transport->Close();
        // Events are not cleared between rounds, so the count to wait for grows by one each time.
        ASSERT_TRUE(board.WaitForCount(BoardEventKind::SerialLine, i + 1, kEventWait)) << "round " << i;
    }
}

// A board that stopped reading: Close waits at most its drain bound, then discards.
TEST_F(WledSerialTransportTest, CloseOnAStalledBoardIsBounded) {
    ASSERT_TRUE(transport->Open("ttyACM7"));
    peer->SetReading(false);
    std::vector<uint8_t> pixels(30, 0x11);
    // Sends until the unread line is full and a write times out. That failure closes the
    // transport, hence the new Open below, whose flush makes room for one line that is still
    // queued when Close is called.
    while (transport->SendFrame(pixels.data(), 10)) {
    }
    ASSERT_TRUE(transport->Open("ttyACM7"));
    ASSERT_TRUE(transport->SetPower(true));
    // The board reads nothing until Close has returned, so a drain without its bound would never
    // end: returning at all is the verdict (a hang trips CTest's time-out).
    transport->Close();
    EXPECT_FALSE(transport->IsOpen());
    peer->SetReading(true);
}

} // namespace
} // namespace orvane

#endif
