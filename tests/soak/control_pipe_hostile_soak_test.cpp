// Hostile clients on the control pipe of the running provider: garbage, oversize messages,
// clients that hold the pipe open without a word, clients that never read their reply, and
// storms of clients that connect and close at once. A well-formed command after each one is
// answered correctly, frames stay short, and nothing is left over after Cleanup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "control/control_pipe.h"
#include "platform/control_client.h"
#include "tests/soak/soak_driver.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/event_wait.h"

namespace orvane::soak {
namespace {

using platform::ClientConnect;
using platform::ClientReceive;
using platform::ControlClient;
using Clock = std::chrono::steady_clock;

class HostileClients {
public:
    explicit HostileClients(SoakDriver &driver) : driver_(driver) {}

    // Connects, running frames while the pipe is busy with someone else (giving up after kEventWait).
    bool Connect(ControlClient &client) {
        auto deadline = Clock::now() + test::kEventWait;
        unsigned long error = 0;
        while (client.Connect(kControlPipeName, error) != ClientConnect::connected) {
            if (Clock::now() >= deadline) {
                return false;
            }
            driver_.Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Sends `message` and waits for the reply, frames running; "<no reply>" when none comes.
    std::string Send(ControlClient &client, const std::string &message) {
        // A message larger than the pipe's buffer may hold the writer until the server reads.
        std::atomic<bool> written{false};
        std::atomic<bool> sent{false};
        std::thread writer([&] {
            sent = client.Send(message.data(), message.size());
            written = true;
        });
        auto deadline = Clock::now() + test::kEventWait;
        std::string reply = "<no reply>";
        while (Clock::now() < deadline) {
            driver_.Frame();
            if (written) {
                if (!sent) {
                    reply = "<no connection>";
                    break;
                }
                ClientReceive result = client.Receive(reply, 0);
                if (result == ClientReceive::message) {
                    break;
                }
                if (result == ClientReceive::closed) {
                    reply = "<closed>";
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The server has read the message (or given up on the client) by now: the writer is done.
        while (!written) {
            driver_.Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        writer.join();
        return reply;
    }

    std::string Garbage(std::mt19937 &random) {
        std::uniform_int_distribution<int> length(0, 511);
        std::uniform_int_distribution<int> byte(0, 255);
        std::string text(static_cast<size_t>(length(random)), '\0');
        for (char &c : text) {
            c = static_cast<char>(byte(random));
        }
        return text;
    }

    // Holds the pipe without sending: the driver must let it go, after its idle bound. How long it
    // held on is a figure (judged in the full runs only); false when it never let go.
    bool HoldOpen(int64_t &heldMs) {
        ControlClient client;
        if (!Connect(client)) {
            return false;
        }
        auto start = Clock::now();
        std::string reply;
        while (Clock::now() - start < test::kEventWait) {
            driver_.Frame();
            if (client.Receive(reply, 0) == ClientReceive::closed) {
                heldMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Sends a command and goes away without reading the reply, after a few frames.
    bool NeverRead() {
        ControlClient client;
        if (!Connect(client) || !client.Send("status", 6)) {
            return false;
        }
        driver_.Frames(5);
        return true;
    }

    void Storm(int clients) {
        std::vector<ControlClient> storm(static_cast<size_t>(clients));
        unsigned long error = 0;
        for (ControlClient &client : storm) {
            client.Connect(kControlPipeName, error);
            client.Close();
        }
        driver_.Frames(3);
    }

private:
    SoakDriver &driver_;
};

struct HostileFigures {
    FrameClock frames;
    int garbage = 0, oversize = 0, holds = 0, neverRead = 0, stormed = 0, wrong = 0;
    int64_t longestHoldMs = 0;
};

// `total` clients of every kind in turn (a hold-open one every 25 rounds, the first in round 4),
// each followed by a well-formed command.
void RunClients(int total, HostileFigures &figures) {
    auto driver = std::make_unique<SoakDriver>();
    ASSERT_EQ(driver->Init(), vr::VRInitError_None);
    HostileClients clients(*driver);
    std::mt19937 random(20240601);
    int &garbage = figures.garbage, &oversize = figures.oversize, &holds = figures.holds;
    int &neverRead = figures.neverRead, &stormed = figures.stormed, &wrong = figures.wrong;
    int64_t &longestHoldMs = figures.longestHoldMs;
    for (int sent = 0, round = 0; sent < total; ++round) {
        SCOPED_TRACE("client " + std::to_string(sent));
        driver->ForgetRecords();
        switch (round % 25 == 4 ? 4 : round % 4) {
        case 0: {
            ControlClient client;
            ASSERT_TRUE(clients.Connect(client));
            std::string reply = clients.Send(client, clients.Garbage(random));
            bool answered =
                reply.rfind("OK", 0) == 0 || reply.rfind("ERR", 0) == 0 || reply.rfind("proximity=", 0) == 0;
            wrong += !answered;
            EXPECT_TRUE(answered) << reply;
            ++garbage;
            ++sent;
            break;
        }
        case 1: {
            ControlClient client;
            ASSERT_TRUE(clients.Connect(client));
            std::string reply = clients.Send(client, std::string(512 + sent % 3000, 'A' + sent % 26));
            wrong += reply != kCommandTooLongReply;
            EXPECT_EQ(reply, kCommandTooLongReply);
            ++oversize;
            ++sent;
            break;
        }
        case 2:
            ASSERT_TRUE(clients.NeverRead());
            ++neverRead;
            ++sent;
            break;
        case 3: {
            int storm = std::min(5, total - sent);
            clients.Storm(storm);
            stormed += storm;
            sent += storm;
            break;
        }
        case 4: {
            int64_t heldMs = 0;
            bool letGo = clients.HoldOpen(heldMs);
            EXPECT_TRUE(letGo) << "a silent client was never let go";
            longestHoldMs = std::max(longestHoldMs, heldMs);
            ++holds;
            ++sent;
            break;
        }
        }
        // The well-formed command in between.
        std::string status = driver->Exchange("status");
        bool right = status.rfind("proximity=", 0) == 0 && status.find(" source=") != std::string::npos;
        wrong += !right;
        EXPECT_TRUE(right) << status;
    }
    driver->Cleanup();
    figures.frames = driver->frames;
}

TEST(ControlPipeHostileSoak, WellFormedCommandsAreAnsweredThroughout) {
    const int total = SoakCount(1000);
    HostileFigures f;
    // The first run: one client of each kind.
    auto [before, after] = MeasuredRun(test::PrivateRuntimeDirectory(), 9, total, [&](int count) {
        f = HostileFigures{};
        RunClients(count, f);
    });
    Summary("control_pipe_hostile", total, f.frames, before, after,
            "garbage=" + std::to_string(f.garbage) + " oversize=" + std::to_string(f.oversize) +
                " hold_open=" + std::to_string(f.holds) + " never_read=" + std::to_string(f.neverRead) +
                " storm=" + std::to_string(f.stormed) + " longest_hold_ms=" + std::to_string(f.longestHoldMs) +
                " wrong_replies=" + std::to_string(f.wrong));
    EXPECT_EQ(f.wrong, 0);
    EXPECT_GT(f.holds, 0);
    if (TimesJudged()) {
        EXPECT_LE(f.longestHoldMs, ControlPipe::kIdleClientMs + 500);
    }
    EXPECT_TRUE(FramesWithinBudget(f.frames));
    EXPECT_TRUE(SameResources(before, after));
}

} // namespace
} // namespace orvane::soak
