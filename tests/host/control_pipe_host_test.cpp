// The control pipe as the loaded driver serves it: created in Init, one command per frame in
// RunFrame, destroyed in Cleanup, with real clients.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "control/control_pipe.h"
#include "platform/control_client.h"
#include "platform/local_endpoint_path.h"
#include "sim/driver_harness.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/event_wait.h"

namespace orvane::test {
namespace {

using platform::ClientConnect;
using platform::ClientReceive;
using platform::ControlClient;

// Fixture that loads the driver afresh for each test and lets its pipe be served only by frames
// the test runs. A test that waits for the driver must therefore keep calling RunFrame, or nothing
// on the pipe moves.
class ControlPipeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        PrivateRuntimeDirectory();
        ASSERT_TRUE(driver.Loaded()) << driver.LoadError();
        ASSERT_EQ(driver.Init(), vr::VRInitError_None);
        unsigned long error = 0;
        // The test works out the endpoint path itself, so the log line must name exactly the path
        // that this process computes.
        path = platform::LocalEndpointPath(kControlPipeName, false, error);
        ASSERT_TRUE(driver.host.HasLogLine("Pipe: Created " + path + "\n"));
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, where there may be no provider to call, and
        // after a test that has already cleaned up.
        if (driver.Initialized()) {
            driver.Cleanup();
        }
    }

    ::testing::AssertionResult Connect(ControlClient &client) {
        unsigned long error = 0;
        ClientConnect result = ClientConnect::failed;
        // Only busy is tried again, with frames run so that the driver can free the pipe. Any
        // other result ends the polling at once and is reported with its error.
        bool ok = PollUntil([&] { driver.RunFrame(); },
                            [&] {
                                result = client.Connect(kControlPipeName, error);
                                return result != ClientConnect::busy;
                            });
        if (ok && result == ClientConnect::connected) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "connect result " << static_cast<int>(result) << " error " << error;
    }

    // One exchange: the reply must be there after the first frame that follows the write.
    std::string Exchange(const std::string &message) {
        ControlClient client;
        EXPECT_TRUE(Connect(client));
        EXPECT_TRUE(client.Send(message.data(), message.size()));
        driver.RunFrame();
        std::string reply;
        EXPECT_EQ(client.Receive(reply, 0), ClientReceive::message) << "no reply after one frame";
        client.Close();
        // The client's close frees the pipe for the next exchange.
        driver.RunFrame();
        return reply;
    }

    DriverHarness driver;
    std::string path;
};

TEST_F(ControlPipeHostTest, CommandsAreAnsweredOnePerFrame) {
    // The newline is not stripped: "status\n" is unknown, while "status" below is answered.
    EXPECT_EQ(Exchange("status\n"), "ERR unknown command");
    EXPECT_EQ(Exchange("proximity on"), "OK proximity=true source=manual");
    std::string status = Exchange("status");
    EXPECT_EQ(status.rfind("proximity=true hid=", 0), 0u) << status;
    EXPECT_NE(status.find(" source=manual "), std::string::npos) << status;
    EXPECT_NE(status.find(" report_rate_ms=200 log_verbosity=0 moving_avg_length=8 "), std::string::npos) << status;

    // The handle and value must show up in three places: the reply, the host's record of boolean
    // updates and the log.
    EXPECT_EQ(Exchange("test_handle 77 1"), "OK handle=77 value=true err=0");
    bool updated = false;
    for (const BooleanUpdateRecord &update : driver.host.booleanUpdates) {
        updated = updated || (update.handle == 77u && update.value);
    }
    EXPECT_TRUE(updated);
    EXPECT_TRUE(driver.host.HasLogLine("TestHandle: handle=77 value=true err=0\n"));

    EXPECT_EQ(Exchange("proximity auto"), "OK source=algorithm");
    status = Exchange("status");
    EXPECT_NE(status.find(" source=algorithm "), std::string::npos) << status;
}

// The message is 511 filler bytes plus a tail padded to 89, 600 in all. The tail is a valid
// test_handle command, so running it as a second message would leave a boolean update and a log
// line.
TEST_F(ControlPipeHostTest, OverLongMessageGetsTheMendedReplyAndItsTailNeverRuns) {
    std::string tail = "test_handle 5 1";
    tail.resize(89, ' ');
    const std::string message = std::string(511, 'x') + tail;
    ControlClient client;
    ASSERT_TRUE(Connect(client));
    // The write has its own thread because it may have to wait until frames on this thread drain
    // the pipe.
    std::thread writer([&] { EXPECT_TRUE(client.Send(message.data(), message.size())); });
    std::string reply;
    ASSERT_TRUE(
        PollUntil([&] { driver.RunFrame(); }, [&] { return client.Receive(reply, 0) == ClientReceive::message; }));
    writer.join();
    EXPECT_EQ(reply, "ERR command too long");
    client.Close();
    // Extra frames give any leftover tail the chance to run before its absence is checked; the
    // exchange at the end shows that the pipe still serves a new client.
    driver.RunFrames(20);
    EXPECT_TRUE(driver.host.booleanUpdates.empty());
    EXPECT_FALSE(driver.host.HasLogLine("TestHandle:"));
    EXPECT_EQ(Exchange("proximity off"), "OK proximity=false source=manual");
}

TEST_F(ControlPipeHostTest, SilentClientNeverStallsAFrame) {
    const auto connecting = std::chrono::steady_clock::now();
    ControlClient silent;
    ASSERT_TRUE(Connect(silent));
    // The client is on this very thread and a frame has no wait with a time-out: a frame that
    // waited for it would never return, so returning is the verdict.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (int i = 0; i < 200 && std::chrono::steady_clock::now() < until; ++i) {
        driver.RunFrame();
    }
    // It still gets its answer when it finally speaks, and reads it late.
    ASSERT_TRUE(silent.Send("proximity on", 12));
    driver.RunFrames(5);
    std::string reply;
    const ClientReceive received = silent.Receive(reply, kEventWaitMs);
    if (received == ClientReceive::message) {
        EXPECT_EQ(reply, "OK proximity=true source=manual");
    } else {
        // Only a machine so slow that the driver's idle bound passed may have let it go first.
        EXPECT_GE(std::chrono::steady_clock::now() - connecting, std::chrono::milliseconds(ControlPipe::kIdleClientMs))
            << "no answer, result " << static_cast<int>(received);
    }
}

TEST_F(ControlPipeHostTest, SilentClientIsLetGoAfterASecondAndTheNextIsServed) {
    ControlClient silent;
    ASSERT_TRUE(Connect(silent));
    driver.RunFrame();
    auto start = std::chrono::steady_clock::now();
    // Frames at about 90 Hz: the client is let go by a frame, never by a wait.
    std::string reply;
    ASSERT_TRUE(PollUntil(
        [&] {
            driver.RunFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        [&] { return silent.Receive(reply, 0) == ClientReceive::closed; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ControlPipe::kIdleClientMs - 20));
    EXPECT_EQ(Exchange("proximity on"), "OK proximity=true source=manual");
}

TEST_F(ControlPipeHostTest, CleanupDestroysThePipe) {
    ControlClient client;
    ASSERT_TRUE(Connect(client));
    driver.RunFrame();
    driver.Cleanup();
    EXPECT_EQ(driver.host.CountLogLines("Pipe: Destroyed\n"), 1u);
    std::string reply;
    EXPECT_EQ(client.Receive(reply, kEventWaitMs), ClientReceive::closed);
    ControlClient late;
    unsigned long error = 0;
    EXPECT_EQ(late.Connect(kControlPipeName, error), ClientConnect::not_running);
}

} // namespace
} // namespace orvane::test
