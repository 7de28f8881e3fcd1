// The control pipe's server against real clients on a real endpoint, one frame at a time,
// with a clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "control/control_pipe.h"
#include "host/log.h"
#include "openvr/vr_interfaces.h"
#include "platform/control_client.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/event_wait.h"
#include "tests/support/recording_log.h"

namespace orvane::test {
namespace {

using platform::ClientConnect;
using platform::ClientReceive;
using platform::ControlClient;
using Poll = ControlPipe::Poll;

// The clock handed to the pipes under test, counted in milliseconds. It moves only when a test
// assigns it, so a hold or idle limit runs out at a chosen frame instead of after a real wait.
// Client timeouts and the sleeps in the tests still use real time. It has no lock, so change it
// only on the thread that runs the frames.
int64_t g_now = 0;
int64_t FakeNow() {
    return g_now;
}

using test::RecordingLog;

class ControlPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is a global, so a time moved forward by an earlier test in the same process
        // would otherwise carry over into this one.
        g_now = 1000;
        // Attached before Create, so that a failure to open can leave the line which the assertion
        // below prints.
        host::AttachLog(&log);
        name = UniqueEndpointName();
        pipe.Create(name.c_str());
        ASSERT_TRUE(pipe.IsOpen()) << (log.lines.empty() ? "" : log.lines.back());
        // Whatever creating the pipe logged is dropped, so that a test can compare the whole log
        // with exactly the lines it expects.
        log.lines.clear();
    }
    void TearDown() override {
        // Destroy logs a line when it closes an open pipe, so it runs while the log is still
        // attached. After a test that destroyed the pipe itself, this call has nothing left to do.
        pipe.Destroy();
        host::DetachLog();
    }

    // Runs one server frame. The contents of buffer and length count as a command only when the
    // result is Poll::command.
    Poll Frame() { return pipe.PollCommand(buffer, length); }
    // Built from the length instead of stopping at the first zero byte, so "stat\0us" compares as
    // all 7 bytes.
    std::string Command() const { return std::string(buffer, length); }

    // Connects, running frames meanwhile: after a disconnection the pipe is offered again
    // only by the next frame.
    ::testing::AssertionResult Connect(ControlClient &client) {
        unsigned long error = 0;
        ClientConnect result = ClientConnect::failed;
        // Only busy is tried again. Both connected and failed end the wait, and the check after it
        // tells them apart; if time runs out instead, ok is false and the last result is reported.
        bool ok = PollUntil([&] { Frame(); },
                            [&] {
                                result = client.Connect(name.c_str(), error);
                                return result != ClientConnect::busy;
                            });
        if (ok && result == ClientConnect::connected) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "connect result " << static_cast<int>(result) << " error " << error;
    }

    // Runs frames until one yields something other than `nothing`, for at most kEventWait.
    Poll FramesUntilCommand() {
        Poll result = Poll::nothing;
        PollUntil([&] { result = Frame(); }, [&] { return result != Poll::nothing; });
        return result;
    }

    RecordingLog log;
    ControlPipe pipe{FakeNow};
    std::string name;
    char buffer[kCommandBufferSize] = {};
    size_t length = 0;
};

TEST_F(ControlPipeTest, NoClientMeansNothingHappens) {
    // Many frames instead of one, so that a line logged on every idle frame would show up too.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(Frame(), Poll::nothing);
    }
    EXPECT_FALSE(pipe.IsConnected());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ControlPipeTest, CommandIsReadInTheFirstFrameAndTheClientThenFindsThePipeClosed) {
    ControlClient client;
    ASSERT_TRUE(Connect(client));
    ASSERT_TRUE(client.Send("status", 6));
    ASSERT_EQ(Frame(), Poll::command);
    EXPECT_EQ(Command(), "status");
    EXPECT_EQ(buffer[length], '\0');
    pipe.Reply("OK here");

    std::string reply;
    ASSERT_EQ(client.Receive(reply, kEventWaitMs), ClientReceive::message);
    EXPECT_EQ(reply, "OK here");
    // However the platform ends the connection, it has ended once the hold has passed.
    g_now += ControlPipe::kReplyHoldMs;
    Frame();
    EXPECT_FALSE(pipe.IsConnected());
    EXPECT_EQ(client.Receive(reply, kEventWaitMs), ClientReceive::closed);
}

TEST_F(ControlPipeTest, MessagesArriveByteForByte) {
    struct Case {
        const char *label;
        std::string bytes;
    };
    const Case cases[] = {
        {"plain", "status"},
        {"trailing newline", "status\n"},
        {"trailing blank", "status "},
        {"exactly 511 bytes", std::string(500, 'a') + "bcdefghijkl"},
        {"empty", ""},
        {"zero byte inside", std::string("stat\0us", 7)},
        {"not text", "\xff\xfe\x01\x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ControlClient client;
        ASSERT_TRUE(Connect(client));
        ASSERT_TRUE(client.Send(c.bytes.data(), c.bytes.size()));
        ASSERT_EQ(FramesUntilCommand(), Poll::command);
        EXPECT_EQ(Command(), c.bytes);
        EXPECT_EQ(buffer[length], '\0');
        pipe.Reply("OK");
        std::string reply;
        EXPECT_EQ(client.Receive(reply, kEventWaitMs), ClientReceive::message);
        EXPECT_EQ(reply, "OK");
        client.Close();
        ASSERT_TRUE(PollUntil([&] { Frame(); }, [&] { return !pipe.IsConnected(); }));
    }
}

TEST_F(ControlPipeTest, OverLongMessageIsDroppedWholeAndAnswered) {
    // The tail is a valid command: it must never run.
    std::string tail = "test_handle 5 1";
    tail.resize(89, ' ');
    const std::string message = std::string(511, 'x') + tail;
    ControlClient client;
    ASSERT_TRUE(Connect(client));
    // A message larger than the pipe's buffer may hold the writer until the server reads.
    std::thread writer([&] { EXPECT_TRUE(client.Send(message.data(), message.size())); });
    Poll first = FramesUntilCommand();
    ASSERT_EQ(first, Poll::too_long);
    pipe.Reply(kCommandTooLongReply);
    for (int i = 0; i < 20; ++i) {
        EXPECT_NE(Frame(), Poll::command) << "frame " << i << " ran " << Command();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    std::string reply;
    ASSERT_EQ(client.Receive(reply, kEventWaitMs), ClientReceive::message);
    EXPECT_EQ(reply, "ERR command too long");
    client.Close();
    ASSERT_TRUE(PollUntil([&] { EXPECT_NE(Frame(), Poll::command); }, [&] { return !pipe.IsConnected(); }));

    // The pipe serves the next client as usual.
    ControlClient next;
    ASSERT_TRUE(Connect(next));
    ASSERT_TRUE(next.Send("status", 6));
    ASSERT_EQ(FramesUntilCommand(), Poll::command);
    EXPECT_EQ(Command(), "status");
}

TEST_F(ControlPipeTest, ClientThatClosesWithoutWritingFreesThePipe) {
    {
        // This client is closed only by its destructor at the end of the block. The wait inside
        // the block makes sure the server has taken it first; otherwise the wait for disconnection
        // after the block could succeed at once and prove nothing.
        ControlClient silent;
        ASSERT_TRUE(Connect(silent));
        ASSERT_TRUE(PollUntil([&] { Frame(); }, [&] { return pipe.IsConnected(); }));
    }
    ASSERT_TRUE(PollUntil([&] { EXPECT_EQ(Frame(), Poll::nothing); }, [&] { return !pipe.IsConnected(); }));
    ControlClient next;
    ASSERT_TRUE(Connect(next));
    ASSERT_TRUE(next.Send("status", 6));
    ASSERT_EQ(FramesUntilCommand(), Poll::command);
    EXPECT_EQ(Command(), "status");
}

TEST_F(ControlPipeTest, SecondClientIsRefusedWhileTheFirstIsConnected) {
    ControlClient first;
    ASSERT_TRUE(Connect(first));
    ASSERT_TRUE(PollUntil([&] { Frame(); }, [&] { return pipe.IsConnected(); }));

    ControlClient second;
    unsigned long error = 0;
    ClientConnect result = second.Connect(name.c_str(), error);
    // Windows refuses it outright; on Linux the kernel may queue it, and the next frame lets it
    // go without reading what it sent, telling it so.
    ASSERT_TRUE(result == ClientConnect::busy || result == ClientConnect::connected) << static_cast<int>(result);
    if (result == ClientConnect::connected) {
        second.Send("test_handle 5 1", 15);
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(Frame(), Poll::nothing);
    }
    std::string reply;
    if (result == ClientConnect::connected) {
        EXPECT_EQ(second.Receive(reply, kEventWaitMs), ClientReceive::message);
        EXPECT_EQ(reply, kBusyReply);
        EXPECT_EQ(second.Receive(reply, kEventWaitMs), ClientReceive::closed);
    }
    ASSERT_TRUE(first.Send("first", 5));
    ASSERT_EQ(FramesUntilCommand(), Poll::command);
    EXPECT_EQ(Command(), "first");
    pipe.Reply("OK first");
    ASSERT_EQ(first.Receive(reply, kEventWaitMs), ClientReceive::message);
    EXPECT_EQ(reply, "OK first");
    first.Close();
    // Nothing of the refused client is left to be served.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(Frame(), Poll::nothing);
    }
}

TEST_F(ControlPipeTest, BurstOfClientsEachGetsItsOwnReplyOrIsRefused) {
    constexpr int kClients = 8;
    std::atomic<int> finished{0};
    std::vector<std::string> replies(kClients);
    std::vector<char> refused(kClients, 0); // one byte per client: threads write them side by side
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            ControlClient client;
            unsigned long error = 0;
            auto deadline = std::chrono::steady_clock::now() + kEventWait;
            ClientConnect result;
            while ((result = client.Connect(name.c_str(), error)) == ClientConnect::busy &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (result == ClientConnect::connected) {
                std::string text = "client " + std::to_string(i);
                // Told it is busy: refused while another client was served.
                refused[i] = !client.Send(text.data(), text.size()) ||
                             client.Receive(replies[i], kEventWaitMs) != ClientReceive::message ||
                             replies[i] == kBusyReply;
            } else {
                refused[i] = true;
            }
            finished.fetch_add(1);
        });
    }
    ASSERT_TRUE(PollUntil(
        [&] {
            if (Frame() == Poll::command) {
                pipe.Reply(("OK " + Command()).c_str());
            }
        },
        [&] { return finished.load() == kClients; }));
    for (std::thread &thread : threads) {
        thread.join();
    }
    int served = 0;
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        if (!refused[i]) {
            EXPECT_EQ(replies[i], "OK client " + std::to_string(i));
            served += replies[i].empty() ? 0 : 1;
        }
    }
    EXPECT_GT(served, 0);
}

TEST_F(ControlPipeTest, ClientThatReadsLateGetsItsReplyAndNoFrameWaits) {
    ControlClient client;
    ASSERT_TRUE(Connect(client));
    ASSERT_TRUE(client.Send("status", 6));
    ASSERT_EQ(FramesUntilCommand(), Poll::command);
    // The client is on this very thread, and the server has no wait with a time-out: a reply or
    // frame that waited for it would never return, so returning is the verdict.
    pipe.Reply("OK late");
    for (int i = 0; i < 50; ++i) {
        g_now += 10;
        EXPECT_EQ(Frame(), Poll::nothing);
    }
    std::string reply;
    ASSERT_EQ(client.Receive(reply, kEventWaitMs), ClientReceive::message);
    EXPECT_EQ(reply, "OK late");
}

TEST_F(ControlPipeTest, ClientThatNeverReadsHoldsThePipeNoLongerThanTheBound) {
    ControlClient stuck;
    ASSERT_TRUE(Connect(stuck));
    ASSERT_TRUE(stuck.Send("status", 6));
    ASSERT_EQ(FramesUntilCommand(), Poll::command);
    pipe.Reply("OK unread");
#if defined(_WIN32)
    // The reply is still in the pipe: the client keeps it until the bound, and no longer.
    g_now += ControlPipe::kReplyHoldMs - 1;
    Frame();
    EXPECT_TRUE(pipe.IsConnected());
    // The frame before this ran one millisecond short of the bound and had to keep the connection.
    // This step puts the clock exactly on the bound, where the next frame has to end it.
    g_now += 1;
#else
    // A sent message stays readable after the server lets go, so nothing is held.
    EXPECT_FALSE(pipe.IsConnected());
    g_now += ControlPipe::kReplyHoldMs;
#endif
    Frame();
    EXPECT_FALSE(pipe.IsConnected());

    // The first client is still open and has read nothing, so being served here shows that it no
    // longer occupies the pipe.
    ControlClient next;
    ASSERT_TRUE(Connect(next));
    ASSERT_TRUE(next.Send("next", 4));
    ASSERT_EQ(FramesUntilCommand(), Poll::command);
    EXPECT_EQ(Command(), "next");
}

TEST_F(ControlPipeTest, ReplyReadEndsTheConnectionAtTheNextFrame) {
    if (!platform::EndpointSeesReplyRead()) {
        GTEST_SKIP() << "this system does not report a pipe's write quota (Wine); a close ends the hold";
    }
    // Without the clock moving: the hold ends because the reply was read, not by its bound.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ControlClient client;
        unsigned long error = 0;
        ASSERT_EQ(client.Connect(name.c_str(), error), ClientConnect::connected) << "busy: " << error;
        ASSERT_TRUE(client.Send("status", 6));
        ASSERT_EQ(FramesUntilCommand(), Poll::command);
        pipe.Reply("OK read");
        std::string reply;
        ASSERT_EQ(client.Receive(reply, kEventWaitMs), ClientReceive::message);
        EXPECT_EQ(reply, "OK read");
        Frame();
        EXPECT_FALSE(pipe.IsConnected());
        // The client has not closed yet; the next one is taken at once.
        Frame();
    }
}

TEST_F(ControlPipeTest, PromptReaderHoldsThePipeForAFrameOrTwo) {
    // Frames every millisecond, the client on its own thread doing what orvanectl does: send,
    // read, close. The pipe's clock stands still, so its hold bound never ends the connection:
    // only the read or the close can. What it held the pipe for in real time is reported.
    ControlClient client;
    ASSERT_TRUE(Connect(client));
    std::string reply;
    std::thread reader([&] {
        client.Send("status", 6);
        client.Receive(reply, kEventWaitMs);
        client.Close();
    });
    ASSERT_EQ(FramesUntilCommand(), Poll::command);
    auto replied = std::chrono::steady_clock::now();
    pipe.Reply("OK prompt");
    int frames = 0;
    PollUntil(
        [&] {
            Frame();
            ++frames;
        },
        [&] { return !pipe.IsConnected(); });
    auto held = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - replied).count();
    reader.join();
    EXPECT_EQ(reply, "OK prompt");
    EXPECT_FALSE(pipe.IsConnected()) << frames << " frames";
    RecordProperty("hold_ms", std::to_string(held));
    std::printf("reply hold for a prompt reader: %.2f ms, %d frames\n", held, frames);
}

TEST_F(ControlPipeTest, ClientThatSendsNothingIsLetGoAfterOneSecond) {
    struct Case {
        const char *label;
        int64_t sendAfterMs; // negative: never
        bool served;
    };
    // The command is read before the idle check, so one sent in time is served however late
    // the frame that finds it.
    const Case cases[] = {
        {"never sends", -1, false},
        {"sends just in time", ControlPipe::kIdleClientMs - 1, true},
        {"sends too late", ControlPipe::kIdleClientMs + 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ControlClient client;
        ASSERT_TRUE(Connect(client));
        ASSERT_TRUE(PollUntil([&] { Frame(); }, [&] { return pipe.IsConnected(); }));
        const int64_t start = g_now;
        if (c.sendAfterMs >= 0 && c.sendAfterMs < ControlPipe::kIdleClientMs) {
            g_now = start + c.sendAfterMs;
            EXPECT_EQ(Frame(), Poll::nothing);
            ASSERT_TRUE(pipe.IsConnected());
            ASSERT_TRUE(client.Send("status", 6));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        g_now = start + ControlPipe::kIdleClientMs - 1;
        if (!c.served) {
            EXPECT_EQ(Frame(), Poll::nothing);
            EXPECT_TRUE(pipe.IsConnected()) << "let go too early";
        }
        g_now = start + ControlPipe::kIdleClientMs + 5;
        Poll result = Frame();
        if (c.served) {
            ASSERT_EQ(result, Poll::command);
            EXPECT_EQ(Command(), "status");
            pipe.Reply("OK");
            std::string reply;
            EXPECT_EQ(client.Receive(reply, kEventWaitMs), ClientReceive::message);
            EXPECT_EQ(reply, "OK");
        } else {
            EXPECT_EQ(result, Poll::nothing);
            EXPECT_FALSE(pipe.IsConnected());
            // What it sends now reaches nobody.
            client.Send("test_handle 5 1", 15);
            for (int i = 0; i < 5; ++i) {
                EXPECT_NE(Frame(), Poll::command) << Command();
            }
            std::string reply;
            EXPECT_EQ(client.Receive(reply, kEventWaitMs), ClientReceive::closed) << reply;
        }
        client.Close();
        ASSERT_TRUE(PollUntil([&] { Frame(); }, [&] { return !pipe.IsConnected(); }));
    }
    // The pipe serves the next client as usual.
    ControlClient next;
    ASSERT_TRUE(Connect(next));
    ASSERT_TRUE(next.Send("next", 4));
    ASSERT_EQ(FramesUntilCommand(), Poll::command);
    EXPECT_EQ(Command(), "next");
}

TEST_F(ControlPipeTest, LongestReplyArrivesWhole) {
    std::string longReply = "OK ";
    while (longReply.size() < 1023) {
        longReply += static_cast<char>('a' + longReply.size() % 26);
    }
    ControlClient client;
    ASSERT_TRUE(Connect(client));
    ASSERT_TRUE(client.Send("status", 6));
    ASSERT_EQ(FramesUntilCommand(), Poll::command);
    pipe.Reply(longReply.c_str());
    std::string reply;
    ASSERT_EQ(client.Receive(reply, kEventWaitMs), ClientReceive::message);
    EXPECT_EQ(reply, longReply);
}

TEST_F(ControlPipeTest, DestroyEndsTheConnectionAndLogsOnce) {
    ControlClient client;
    ASSERT_TRUE(Connect(client));
    ASSERT_TRUE(PollUntil([&] { Frame(); }, [&] { return pipe.IsConnected(); }));
    pipe.Destroy();
    pipe.Destroy();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Pipe: Destroyed\n"}));
    EXPECT_FALSE(pipe.IsOpen());
    EXPECT_FALSE(pipe.IsConnected());
    std::string reply;
    EXPECT_EQ(client.Receive(reply, kEventWaitMs), ClientReceive::closed);
    EXPECT_EQ(Frame(), Poll::nothing);
}

TEST_F(ControlPipeTest, SecondServerOnTheSameNameFailsAndIsLogged) {
    ControlPipe other{FakeNow};
    other.Create(name.c_str());
    EXPECT_FALSE(other.IsOpen());
    ASSERT_EQ(log.lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check
    // that leaves the system's error number open. The next line only demands that the number is
    // not 0.
    EXPECT_EQ(log.lines[0].rfind("Pipe: Failed to create named pipe (error ", 0), 0u) << log.lines[0];
    EXPECT_NE(log.lines[0], "Pipe: Failed to create named pipe (error 0)\n");
    char otherBuffer[kCommandBufferSize];
    size_t otherLength = 0;
    EXPECT_EQ(other.PollCommand(otherBuffer, otherLength), Poll::nothing);
    other.Destroy();
    EXPECT_EQ(log.lines.size(), 1u) << "nothing to destroy";
    // The first server is untouched.
    ControlClient client;
    ASSERT_TRUE(Connect(client));
    ASSERT_TRUE(client.Send("status", 6));
    ASSERT_EQ(FramesUntilCommand(), Poll::command);
}

} // namespace
} // namespace orvane::test
