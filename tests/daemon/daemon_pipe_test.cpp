// The daemon pipe's server against real clients, one frame at a time, recording the LED commands
// each frame's reading hands out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/log.h"
#include "halolight/daemon_pipe.h"
#include "platform/control_client.h"
#include "platform/local_endpoint_path.h"
#include "tests/daemon/daemon_test_support.h"
#include "tests/support/control_test_endpoint.h"

namespace orvane::test {
namespace {

using platform::ClientConnect;
using platform::ControlClient;

// Drives the daemon pipe's server from the same thread as its clients and checks what each frame
// hands out and logs. A test connects a client, sends messages, then calls Frame, which drains the
// server into `handled`; nothing is read between frames, so the number of Frame calls decides what
// has arrived. SetUp opens the pipe and empties the log, so tests can compare whole logs from the
// connection onwards. Since `pipe` is declared after `log` and `name`, it is destroyed before
// them.
class DaemonPipeTest : public ::testing::Test {
protected:
    // The log is attached before Create so that the creation line is caught, and a failed open can
    // print the last line logged.
    void SetUp() override {
        host::AttachLog(&log);
        name = UniqueEndpointName();
        pipe.Create(name.c_str());
        ASSERT_TRUE(pipe.IsOpen()) << log.Lines().back();
        EXPECT_EQ(log.Lines(),
                  (std::vector<std::string>{"Halolight: daemon pipe created " + Path() + " (restricted DACL)\n"}));
        log.Clear();
    }
    void TearDown() override {
        // Destroyed while the log is still attached, so its closing line has somewhere to go. A
        // test may already have destroyed the pipe; repeating it is harmless.
        pipe.Destroy();
        host::DetachLog();
    }

    std::string Path() {
        unsigned long error = 0;
        return platform::LocalEndpointPath(name.c_str(), false, error);
    }

    // Calls NextCommand until it returns false, as one frame of the host. Each text is copied into
    // a string because the buffer is reused by the next call and gone on return.
    void Frame() {
        char buffer[halolight::kDaemonMessageMax + 1];
        const char *arguments = nullptr;
        while (pipe.NextCommand(buffer, arguments)) {
            handled.emplace_back(arguments);
        }
    }

    // Connects as the daemon does, running frames meanwhile (a restarted daemon finds the single
    // instance busy until the old connection has been noticed as broken).
    ::testing::AssertionResult Connect(ControlClient &client) {
        // Frames run here too, so a message still waiting from an earlier client can land in
        // `handled` before the new connection is made.
        unsigned long error = 0;
        bool ok = PollUntil([&] { Frame(); },
                            [&] { return client.Connect(name.c_str(), error, true) == ClientConnect::connected; });
        return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no connection, error " << error;
    }

    // Passes the exact length, so a zero byte inside the message is sent too and no terminator is
    // added.
    bool Send(ControlClient &client, const std::string &message) { return client.Send(message.data(), message.size()); }

    SyncLog log;
    std::string name;
    halolight::DaemonPipe pipe;
    std::vector<std::string> handled;
};

TEST_F(DaemonPipeTest, MessagesSentBeforeAFrameAreAllHandledInIt) {
    ControlClient daemon;
    ASSERT_TRUE(Connect(daemon));
    ASSERT_TRUE(Send(daemon, "halolight fill ff0000"));
    ASSERT_TRUE(Send(daemon, "halolight fill 00ff00"));
    // The line ending is not trimmed: it reaches the handler as part of the arguments.
    ASSERT_TRUE(Send(daemon, "halolight fill 0000ff\r\n"));
    Frame();
    EXPECT_EQ(handled, (std::vector<std::string>{"fill ff0000", "fill 00ff00", "fill 0000ff\r\n"}));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Halolight: daemon pipe client connected\n"}));
}

TEST_F(DaemonPipeTest, OnlyPrefixedMessagesReachTheHandler) {
    ControlClient daemon;
    ASSERT_TRUE(Connect(daemon));
    // Each misses the prefix "halolight " differently: another word, no space after it, or a
    // capital letter.
    for (const char *message : {"status", "halolight", "halolightfill ff0000", "Halolight on", "ping"}) {
        ASSERT_TRUE(Send(daemon, message));
    }
    // A zero byte ends the text.
    ASSERT_TRUE(Send(daemon, std::string("halolight on\0 off", 17)));
    // Only one space belongs to the prefix, so the second stays in the arguments as " off".
    ASSERT_TRUE(Send(daemon, "halolight  off"));
    Frame();
    EXPECT_EQ(handled, (std::vector<std::string>{"on", " off"}));
}

TEST_F(DaemonPipeTest, AnOverlongMessageIsDroppedWholeAndTheNextOneHandled) {
    ControlClient daemon;
    ASSERT_TRUE(Connect(daemon));
    std::string overlong = "halolight fill " + std::string(600 - 15, 'a');
    ASSERT_EQ(overlong.size(), 600u);
    ASSERT_TRUE(Send(daemon, overlong));
    ASSERT_TRUE(Send(daemon, "halolight off"));
    // The overlong message ends this frame's reading, so "off" waits for the next frame.
    Frame();
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(log.Lines().back(), "Halolight: daemon sent message >511 bytes (WR-07) — draining tail\n");
    Frame();
    EXPECT_EQ(handled, (std::vector<std::string>{"off"}));
    // 511 bytes still fit.
    handled.clear();
    // 10 bytes of prefix and 501 of text make 511.
    std::string longest = "halolight " + std::string(501, 'b');
    ASSERT_TRUE(Send(daemon, longest));
    Frame();
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].size(), 501u);
}

TEST_F(DaemonPipeTest, TheLimitIsExactly511Bytes) {
    ControlClient daemon;
    ASSERT_TRUE(Connect(daemon));
    const struct {
        size_t size;
        bool handled;
    } cases[] = {{510, true}, {511, true}, {512, false}, {513, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        handled.clear();
        log.Clear();
        // The handler would see the text after the prefix, ending in a marker.
        std::string message = "halolight " + std::string(c.size - 11, 'c') + "!";
        // Prefix 10, filler size - 11, marker 1: for 511 that is 500 times 'c' and a "!", which a
        // cut-off message would lose.
        ASSERT_EQ(message.size(), c.size);
        ASSERT_TRUE(Send(daemon, message));
        ASSERT_TRUE(Send(daemon, "halolight off"));
        Frame();
        // A dropped message uses up the first frame, so "off" needs this second one; after a
        // message that fits, it finds nothing left.
        Frame();
        if (c.handled) {
            EXPECT_EQ(handled, (std::vector<std::string>{message.substr(10), "off"}));
            EXPECT_EQ(log.Count("WR-07"), 0u);
        } else {
            EXPECT_EQ(handled, (std::vector<std::string>{"off"}));
            EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                                       "Halolight: daemon sent message >511 bytes (WR-07) — draining tail\n"}));
        }
    }
}

TEST_F(DaemonPipeTest, AChattyDaemonGetsThirtyTwoMessagesAFrame) {
    ControlClient daemon;
    ASSERT_TRUE(Connect(daemon));
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(Send(daemon, "halolight set " + std::to_string(i)));
    }
    // Takes "set 0" to "set 31"; the remaining eight stay queued for the next frame rather than
    // being lost.
    Frame();
    EXPECT_EQ(handled.size(), 32u);
    Frame();
    ASSERT_EQ(handled.size(), 40u);
    EXPECT_EQ(handled.back(), "set 39");
}

TEST_F(DaemonPipeTest, ADaemonThatExitsIsNoticedAndItsSuccessorConnects) {
    {
        ControlClient daemon;
        ASSERT_TRUE(Connect(daemon));
        ASSERT_TRUE(Send(daemon, "halolight on"));
    }
    // The client is already gone, yet this one frame still delivers its message before reporting
    // the disconnection.
    Frame();
    EXPECT_EQ(handled, (std::vector<std::string>{"on"}));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Halolight: daemon pipe client connected\n",
                                                     "Halolight: daemon pipe client disconnected\n"}));
    EXPECT_FALSE(pipe.IsConnected());
    ControlClient successor;
    ASSERT_TRUE(Connect(successor));
    ASSERT_TRUE(Send(successor, "halolight off"));
    Frame();
    EXPECT_EQ(handled, (std::vector<std::string>{"on", "off"}));
    EXPECT_EQ(log.Count("daemon pipe client connected"), 2u);
}

TEST_F(DaemonPipeTest, TeardownSaysSoOnceAndNothingIsServedAfterIt) {
    ControlClient daemon;
    ASSERT_TRUE(Connect(daemon));
    pipe.Destroy();
    pipe.Destroy();
    EXPECT_EQ(log.Count("Halolight: daemon pipe destroyed\n"), 1u);
    EXPECT_FALSE(pipe.IsOpen());
    EXPECT_FALSE(pipe.IsConnected());
    // With the client still holding its end, a frame on the destroyed pipe must simply find no
    // command.
    Frame();
    EXPECT_TRUE(handled.empty());
}

} // namespace
} // namespace orvane::test
