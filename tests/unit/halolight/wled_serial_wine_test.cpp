// The serial transport and the LED controller on a real COM port: the board's end is a pty mapped
// to COMn by sim/serial_peer_wine.py, which runs this program and logs what arrives.
#include <gtest/gtest.h>

#if defined(_WIN32)

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "halolight/led_controller.h"
#include "halolight/wled_serial_transport.h"
#include "platform/serial_port.h"
#include "platform/transport_errors.h"
#include "tests/support/event_wait.h"

namespace orvane {
namespace {

using halolight::LedController;
using halolight::LedLinkStatus;
using halolight::WledSerialTransport;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::kEventWait;

std::string Env(const char *name) {
    char value[1024];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof(value));
    return length > 0 && length < sizeof(value) ? std::string(value, length) : std::string();
}

Bytes FromHex(const std::string &hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

struct PeerEvent {
    long long us = 0;
    std::string kind;   // frame, bri, on, garbage, ack
    std::string detail; // the value, the reason, or the acknowledged sequence number and command
    Bytes wire;         // what arrived, byte for byte
};

// The peer's side of the run: its event log and its control file.
class WinePeer {
public:
    bool Available() const { return !port_.empty() && !events_.empty() && !control_.empty(); }
    const std::string &Port() const { return port_; }
    const std::string &UnmappedPort() const { return unmapped_; }

    std::vector<PeerEvent> Events(bool withAcks = false) const {
        std::vector<PeerEvent> out;
        std::ifstream in(events_);
        std::string line;
        for (size_t n = 0; std::getline(in, line); ++n) {
            if (in.eof()) {
                break; // no line end yet: a line the peer is still writing
            }
            if (n < skip_) {
                continue;
            }
            std::istringstream fields(line);
            PeerEvent event;
            std::string a, b;
            if (!(fields >> event.us >> event.kind)) {
                continue;
            }
            if (event.kind == "frame") {
                fields >> a;
                event.wire = FromHex(a);
            } else if (event.kind == "ack") {
                std::getline(fields, event.detail);
            } else {
                fields >> a >> b;
                event.detail = a;
                event.wire = FromHex(b);
            }
            if (event.kind != "ack" || withAcks) {
                out.push_back(std::move(event));
            }
        }
        return out;
    }
    // From here on, Events() shows only what comes later (for a whole program run in one peer).
    void Mark() {
        std::ifstream in(events_);
        std::string line;
        for (skip_ = 0; std::getline(in, line);) {
            ++skip_;
        }
    }

    // Polls the log until `done` holds, at most `timeout`.
    bool WaitUntil(const std::function<bool(const std::vector<PeerEvent> &)> &done, milliseconds timeout) const {
        auto until = Clock::now() + timeout;
        for (;;) {
            if (done(Events())) {
                return true;
            }
            if (Clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
    }
    bool WaitForCount(const char *kind, size_t count, milliseconds timeout = kEventWait) const {
        return WaitUntil([&](const std::vector<PeerEvent> &events) { return Count(events, kind) >= count; }, timeout);
    }
    static size_t Count(const std::vector<PeerEvent> &events, const std::string &kind) {
        size_t n = 0;
        for (const auto &event : events) {
            n += event.kind == kind ? 1 : 0;
        }
        return n;
    }

    // Sends one command and waits for its acknowledgement; returns the detail it carried.
    bool Command(const std::string &command, std::string *detail = nullptr) {
        std::string seq = std::to_string(++sequence_);
        FILE *f = std::fopen(control_.c_str(), "ab");
        if (f == nullptr) {
            return false;
        }
        std::fprintf(f, "%s %s\n", seq.c_str(), command.c_str());
        std::fclose(f);
        std::string prefix = " " + seq + " " + command;
        auto until = Clock::now() + kEventWait;
        while (Clock::now() < until) {
            for (const auto &event : Events(true)) {
                if (event.kind == "ack" && event.detail.compare(0, prefix.size(), prefix) == 0) {
                    if (detail != nullptr) {
                        *detail = event.detail.substr(prefix.size());
                    }
                    return true;
                }
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

private:
    std::string port_ = Env("ORVANE_SERIAL_PORT");
    std::string unmapped_ = Env("ORVANE_SERIAL_UNMAPPED_PORT");
    std::string events_ = Env("ORVANE_SERIAL_EVENTS");
    std::string control_ = Env("ORVANE_SERIAL_CONTROL");
    int sequence_ = 0;
    size_t skip_ = 0;
};

Bytes Image(const Bytes &pixels) {
    uint8_t out[WledSerialTransport::kMaxFrameBytes];
    size_t length = WledSerialTransport::BuildFrame(pixels.data(), static_cast<int32_t>(pixels.size() / 3), out);
    return Bytes(out, out + length);
}

Bytes Ramp(size_t length, uint8_t first) {
    Bytes out(length);
    for (size_t i = 0; i < length; ++i) {
        out[i] = static_cast<uint8_t>(first + i);
    }
    return out;
}

Bytes Concat(Bytes head, const Bytes &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class WledSerialWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.Available()) << "run through sim/serial_peer_wine.py";
        peer.Mark();
    }
    std::string Status(const LedController &controller) const {
        return std::to_string(static_cast<uint32_t>(controller.GetLinkStatus()));
    }
    bool WaitForStatus(const LedController &controller, LedLinkStatus status) const {
        auto until = Clock::now() + kEventWait;
        while (controller.GetLinkStatus() != status && Clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(5));
        }
        return controller.GetLinkStatus() == status;
    }

    WinePeer peer;
    WledSerialTransport transport; // the default device directory: \\.\COMn
};

struct FrameCase {
    const char *name;
    Bytes pixels;
    Bytes head; // the header as it must appear on the wire
};

void PrintTo(const FrameCase &c, std::ostream *out) {
    *out << c.name;
}

class WledSerialWineFrameTest : public WledSerialWineTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(WledSerialWineFrameTest, FrameArrivesTwiceByteExact) {
    const FrameCase &c = GetParam();
    auto start = Clock::now();
    ASSERT_TRUE(transport.Open(peer.Port().c_str())) << transport.LastError();
    EXPECT_GE(Clock::now() - start, milliseconds(150));
    EXPECT_TRUE(transport.IsOpen());
    EXPECT_EQ(transport.LastError(), 0u);

    const auto sent = Clock::now();
    ASSERT_TRUE(transport.SendFrame(c.pixels.data(), static_cast<int32_t>(c.pixels.size() / 3)));
    // Written 20 ms apart. Timed at the sender: a wait never ends early, while the peer's read
    // times bunch up when it is delayed.
    EXPECT_GE(Clock::now() - sent, milliseconds(20));
    EXPECT_EQ(transport.LastError(), 0u);
    ASSERT_TRUE(peer.WaitForCount("frame", 2));
    auto events = peer.Events();
    ASSERT_EQ(events.size(), 2u) << "only the two copies, nothing stray";
    Bytes expected = Concat(c.head, c.pixels);
    for (const auto &event : events) {
        EXPECT_EQ(event.kind, "frame");
        EXPECT_EQ(event.wire, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, WledSerialWineFrameTest,
    ::testing::Values(FrameCase{"TenLeds", Ramp(30, 0xA0), {0x41, 0x64, 0x61, 0x00, 0x09, 0x5C}},
                      FrameCase{"OneLed", {0x12, 0x34, 0x56}, {0x41, 0x64, 0x61, 0x00, 0x00, 0x55}},
                      FrameCase{"FiveLedsAllFF", Bytes(15, 0xFF), {0x41, 0x64, 0x61, 0x00, 0x04, 0x51}}),
    [](const ::testing::TestParamInfo<FrameCase> &info) { return std::string(info.param.name); });

TEST_F(WledSerialWineTest, StateLinesAndTheirLengths) {
    ASSERT_TRUE(transport.Open(peer.Port().c_str())) << transport.LastError();
    const struct {
        std::function<bool(WledSerialTransport &)> write;
        const char *kind;
        const char *value;
        const char *text;
    } cases[] = {
        {[](WledSerialTransport &t) { return t.SetBrightness(128); }, "bri", "128", "{\"bri\":128}\n"},
        {[](WledSerialTransport &t) { return t.SetBrightness(0); }, "bri", "0", "{\"bri\":0}\n"},
        {[](WledSerialTransport &t) { return t.SetBrightness(255); }, "bri", "255", "{\"bri\":255}\n"},
        {[](WledSerialTransport &t) { return t.SetPower(true); }, "on", "true", "{\"on\":true}\n"},
        {[](WledSerialTransport &t) { return t.SetPower(false); }, "on", "false", "{\"on\":false}\n"},
    };
    const size_t lengths[] = {12, 10, 12, 12, 13};
    for (const auto &c : cases) {
        EXPECT_TRUE(c.write(transport)) << c.text;
        EXPECT_EQ(transport.LastError(), 0u) << c.text;
    }
    ASSERT_TRUE(peer.WaitUntil([](const std::vector<PeerEvent> &e) { return e.size() >= 5; }, kEventWait));
    auto events = peer.Events();
    ASSERT_EQ(events.size(), std::size(cases));
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, cases[i].kind) << cases[i].text;
        EXPECT_EQ(events[i].detail, cases[i].value) << cases[i].text;
        std::string text(cases[i].text);
        EXPECT_EQ(events[i].wire, Bytes(text.begin(), text.end()));
        EXPECT_EQ(events[i].wire.size(), lengths[i]) << cases[i].text;
    }
}

TEST_F(WledSerialWineTest, PortIsSetTo115200EightNoneOne) {
    ASSERT_TRUE(transport.Open(peer.Port().c_str())) << transport.LastError();
    std::string settings;
    ASSERT_TRUE(peer.Command("line", &settings));
    EXPECT_EQ(settings, " ospeed=115200 csize=8 parenb=0 cstopb=0");
}

TEST_F(WledSerialWineTest, MalformedNamesAndAnUnmappedPortAreRefused) {
    ASSERT_FALSE(peer.UnmappedPort().empty());
    const struct {
        std::string name;
        uint32_t error;
    } cases[] = {
        {"COM", 123},   {"COM1234", 123},     {"com3", 123},
        {"COM3A", 123}, {"\\\\.\\COM3", 123}, {peer.UnmappedPort(), ERROR_FILE_NOT_FOUND},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(transport.Open(c.name.c_str())) << c.name;
        EXPECT_EQ(transport.LastError(), c.error) << c.name;
        EXPECT_FALSE(transport.IsOpen()) << c.name;
        // Still closed: a write is refused before it reaches any port.
        EXPECT_FALSE(transport.SetPower(true)) << c.name;
        EXPECT_EQ(transport.LastError(), platform::kErrorInvalidHandle) << c.name;
    }
    // A failed open of another port also closes an open one.
    ASSERT_TRUE(transport.Open(peer.Port().c_str())) << transport.LastError();
    EXPECT_FALSE(transport.Open(peer.UnmappedPort().c_str()));
    EXPECT_FALSE(transport.IsOpen());
    EXPECT_FALSE(transport.SetPower(true));
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_TRUE(peer.Events().empty());
}

TEST_F(WledSerialWineTest, ControllerPowersOnFirstScalesByTheCeilingAndBlacksOutOnStop) {
    LedController controller(std::make_unique<WledSerialTransport>(), 128);
    ASSERT_TRUE(controller.Start(peer.Port()));
    EXPECT_EQ(controller.GetLinkStatus(), LedLinkStatus::Open);
    Bytes pixels(30, 0);
    const uint8_t values[] = {255, 1, 200, 128, 0, 254};
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = values[i % std::size(values)];
    }
    ASSERT_TRUE(controller.RequestBrightness(200));
    ASSERT_TRUE(controller.RequestFrame(pixels.data(), 10));
    ASSERT_TRUE(peer.WaitForCount("frame", 2));

    Bytes scaled(30);
    for (size_t i = 0; i < scaled.size(); ++i) {
        scaled[i] = static_cast<uint8_t>(128u * pixels[i] / 255u);
    }
    EXPECT_EQ(scaled[0], 128);
    EXPECT_EQ(scaled[1], 0);
    auto events = peer.Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind + " " + events[0].detail, "bri 100");
    EXPECT_EQ(events[1].kind + " " + events[1].detail, "on true");
    EXPECT_EQ(events[2].wire, Image(scaled));
    EXPECT_EQ(events[3].wire, Image(scaled));
    EXPECT_EQ(controller.GetLinkStatus(), LedLinkStatus::Open);

    controller.Stop();
    EXPECT_EQ(controller.GetLinkStatus(), LedLinkStatus::Disabled);
    ASSERT_TRUE(peer.WaitForCount("on", 2));
    events = peer.Events();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[4].wire, Image(Bytes(30, 0)));
    EXPECT_EQ(events[5].wire, Image(Bytes(30, 0)));
    EXPECT_EQ(events[6].kind + " " + events[6].detail, "on false");
}

TEST_F(WledSerialWineTest, PeerThatStopsReadingMakesTheWriteFailAndClose) {
    ASSERT_TRUE(transport.Open(peer.Port().c_str())) << transport.LastError();
    std::string filled;
    ASSERT_TRUE(peer.Command("stop", &filled));
    ASSERT_EQ(filled.find("unfilled"), std::string::npos) << filled;
    // The peer never reads again, so only a time-out can end the write: that it returns at all,
    // failed, shows the bound (a wait for ever trips CTest's time-out).
    auto start = Clock::now();
    bool written = transport.SetPower(true);
    auto spent = Clock::now() - start;
    EXPECT_FALSE(written);
    EXPECT_FALSE(transport.IsOpen());
    // The port's own 50 ms write time-out ends the write before the transport's 100 ms wait
    // would cancel it (995): Wine fails it with 1460, Windows completes it short (29). Either
    // way a failure, and the transport closed.
    uint32_t error = transport.LastError();
    EXPECT_TRUE(error == ERROR_TIMEOUT || error == ERROR_WRITE_FAULT || error == ERROR_OPERATION_ABORTED)
        << "error " << error << ", peer" << filled;
    EXPECT_GE(spent, milliseconds(40));
    RecordProperty("stalled_write_error", std::to_string(error));
    RecordProperty("stalled_write_ms", std::to_string(std::chrono::duration_cast<milliseconds>(spent).count()));
    // Closed means closed: the next write is refused at once.
    EXPECT_FALSE(transport.SetBrightness(1));
    EXPECT_EQ(transport.LastError(), platform::kErrorInvalidHandle);

    ASSERT_TRUE(peer.Command("resume"));
    ASSERT_TRUE(transport.Open(peer.Port().c_str())) << transport.LastError();
    EXPECT_TRUE(transport.SetPower(false));
    ASSERT_TRUE(peer.WaitForCount("on", 1));
    auto events = peer.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].detail, "false");
}

TEST_F(WledSerialWineTest, PortVanishingMidUseClosesAndReopensWhenItReturns) {
    ASSERT_TRUE(transport.Open(peer.Port().c_str())) << transport.LastError();
    ASSERT_TRUE(peer.Command("vanish"));
    const Bytes pixels(30, 7);
    // Returning at all is the verdict: nothing is left to take the bytes, so a write that waited
    // for the port would wait for ever (and trip CTest's time-out).
    EXPECT_FALSE(transport.SendFrame(pixels.data(), 10));
    EXPECT_NE(transport.LastError(), 0u);
    RecordProperty("vanished_write_error", std::to_string(transport.LastError()));
    EXPECT_FALSE(transport.IsOpen());
    EXPECT_FALSE(transport.Open(peer.Port().c_str()));
    EXPECT_EQ(transport.LastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));

    ASSERT_TRUE(peer.Command("return"));
    ASSERT_TRUE(transport.Open(peer.Port().c_str())) << transport.LastError();
    EXPECT_TRUE(transport.SendFrame(pixels.data(), 10));
    ASSERT_TRUE(peer.WaitForCount("frame", 2));
    EXPECT_EQ(peer.Events().size(), 2u);
}

TEST_F(WledSerialWineTest, ControllerReportsReconnectingAndRecoversWhenThePortReturns) {
    LedController controller(std::make_unique<WledSerialTransport>(), 255);
    ASSERT_TRUE(controller.Start(peer.Port()));
    Bytes red(30, 0);
    for (size_t i = 0; i < red.size(); i += 3) {
        red[i] = 0xFF;
    }
    ASSERT_TRUE(controller.RequestFrame(red.data(), 10));
    ASSERT_TRUE(peer.WaitForCount("frame", 2));

    ASSERT_TRUE(peer.Command("vanish"));
    ASSERT_TRUE(controller.RequestFrame(red.data(), 10));
    EXPECT_TRUE(WaitForStatus(controller, LedLinkStatus::Reconnecting)) << Status(controller);
    // Down for longer than one reopen spacing: the status stays at reconnecting.
    std::this_thread::sleep_for(milliseconds(1200));
    EXPECT_EQ(controller.GetLinkStatus(), LedLinkStatus::Reconnecting);

    size_t framesBefore = WinePeer::Count(peer.Events(), "frame");
    ASSERT_TRUE(peer.Command("return"));
    EXPECT_TRUE(WaitForStatus(controller, LedLinkStatus::Open)) << Status(controller);
    // Back with the picture it showed restored; the next request goes out on top of it.
    ASSERT_TRUE(peer.WaitForCount("frame", framesBefore + 2));
    EXPECT_EQ(peer.Events().back().wire, Image(red));
    ASSERT_TRUE(controller.RequestPixel(0, 0, 0xFF, 0));
    ASSERT_TRUE(peer.WaitForCount("frame", framesBefore + 4));
    Bytes expected = red;
    expected[0] = 0;
    expected[1] = 0xFF;
    auto events = peer.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().wire, Image(expected));
    controller.Stop();
}

// A port is gone once its COM name is no longer defined, which is how the hot-plug watcher tells a
// port that went away from one that only stopped answering. Wine leaves the names it maps at run
// time out of the DOS device namespace, so only an undefined and a malformed name are looked at.
TEST_F(WledSerialWineTest, AnUndefinedPortIsGone) {
    const std::string directory = platform::SerialDefaultDeviceDirectory();
    EXPECT_FALSE(platform::SerialPortPresent(directory, peer.UnmappedPort()));
    EXPECT_FALSE(platform::SerialPortPresent(directory, "COM250"));
    // Nothing to look up: never taken for a port that is gone.
    EXPECT_TRUE(platform::SerialPortPresent(directory, "COM3A"));
}

TEST_F(WledSerialWineTest, PortHandleIsNotInheritable) {
    // Children the driver starts (the companion daemon, the lighthouse tool) must not hold the port.
    platform::SerialPort port;
    ASSERT_EQ(port.Open(std::string(platform::SerialDefaultDeviceDirectory()) + peer.Port()), 0u);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(port.NativeHandle()), &flags)) << GetLastError();
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

} // namespace
} // namespace orvane

#endif
