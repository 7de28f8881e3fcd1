// The LED controller's worker against a recording transport: order, pacing, scaling,
// coalescing, reopen cadence and shutdown; and end to end against the simulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/log.h"
#include "halolight/led_controller.h"
#include "halolight/wled_ddp_transport.h"
#include "platform/net_startup.h"
#include "sim/ddp_receiver_sim.h"
#include "sim/loopback_board.h"
#include "sim/wled_http_sim.h"
#include "tests/support/event_wait.h"
#include "tests/support/recording_log.h"

namespace orvane {
namespace {

using halolight::LedController;
using halolight::LedLinkStatus;
using test::kEventWait;
using test::kEventWaitMs;
using test::RecordingLog;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Call {
    std::string what; // "open", "close", "frame", "bri", "power"
    std::string target;
    int value = 0;
    std::vector<uint8_t> pixels;
    Clock::time_point at;
};

// Records every call; results and a gate that holds calls are scripted by the test.
class RecordingTransport : public halolight::ILedTransport {
public:
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<Call> calls;
        // Flipped by the test while the worker runs.
        std::atomic<bool> openSucceeds{true};
        std::atomic<bool> opsSucceed{true};
        bool gateClosed = false;
        int heldAtGate = 0; // operations waiting at the closed gate
        std::atomic<bool> open{false};
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
    };
    explicit RecordingTransport(Shared &shared) : s_(shared) {}

    bool Open(const char *target) override {
        Enter();
        bool ok = Record({"open", target ? target : "", 0, {}, {}}, s_.openSucceeds);
        s_.open = ok;
        Leave();
        return ok;
    }
    void Close() override {
        Enter();
        Record({"close", "", 0, {}, {}}, true);
        s_.open = false;
        Leave();
    }
    bool IsOpen() const override { return s_.open; }
    bool SendFrame(const uint8_t *pixels, int32_t count) override {
        return Op({"frame", "", count, std::vector<uint8_t>(pixels, pixels + 3 * count), {}});
    }
    bool SetBrightness(uint8_t value) override { return Op({"bri", "", value, {}, {}}); }
    bool SetPower(bool on) override { return Op({"power", "", on ? 1 : 0, {}, {}}); }
    uint32_t LastError() const override { return 0; }

private:
    void Enter() {
        if (s_.inside.fetch_add(1) != 0) {
            s_.overlapped = true;
        }
    }
    void Leave() { s_.inside.fetch_sub(1); }
    bool Op(Call call) {
        Enter();
        {
            std::unique_lock<std::mutex> guard(s_.lock);
            if (s_.gateClosed) {
                ++s_.heldAtGate;
                s_.changed.notify_all();
                s_.changed.wait(guard, [&] { return !s_.gateClosed; });
                --s_.heldAtGate;
            }
        }
        bool ok = Record(std::move(call), s_.opsSucceed);
        if (!ok) {
            s_.open = false; // as the real transports close on a failed write
        }
        Leave();
        return ok;
    }
    bool Record(Call call, bool result) {
        call.at = Clock::now();
        {
            std::lock_guard<std::mutex> guard(s_.lock);
            s_.calls.push_back(std::move(call));
        }
        s_.changed.notify_all();
        return result;
    }
    Shared &s_;
};

class LedControllerTest : public ::testing::Test {
protected:
    std::unique_ptr<LedController> Make(uint8_t ceiling = 255) {
        return std::make_unique<LedController>(std::make_unique<RecordingTransport>(shared), ceiling);
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> guard(shared.lock);
        return shared.calls;
    }
    std::vector<std::string> Names(const std::vector<Call> &calls) {
        std::vector<std::string> names;
        for (const Call &c : calls) {
            names.push_back(c.what);
        }
        return names;
    }
    // The time-outs only end a wait for what never comes; a busy machine may be slow to bring it.
    bool WaitCalls(size_t count) {
        std::unique_lock<std::mutex> guard(shared.lock);
        return shared.changed.wait_for(guard, kEventWait, [&] { return shared.calls.size() >= count; });
    }
    // As WaitCalls, not counting the keep-alive's resends.
    bool WaitRequested(size_t count) {
        std::unique_lock<std::mutex> guard(shared.lock);
        return shared.changed.wait_for(guard, kEventWait, [&] { return WithoutResends(shared.calls).size() >= count; });
    }
    // Until the worker is held inside an operation at the closed gate.
    bool WaitHeldAtGate() {
        std::unique_lock<std::mutex> guard(shared.lock);
        return shared.changed.wait_for(guard, kEventWait, [&] { return shared.heldAtGate > 0; });
    }
    // For what the worker sets after its call returns, such as the link status.
    static bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = kEventWait) {
        for (auto until = Clock::now() + timeout; !done();) {
            if (Clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.calls.clear();
    }
    void SetGate(bool closed) {
        {
            std::lock_guard<std::mutex> guard(shared.lock);
            shared.gateClosed = closed;
        }
        shared.changed.notify_all();
    }
    static std::vector<uint8_t> Solid(uint8_t value) { return std::vector<uint8_t>(30, value); }
    // Waits until `count` calls follow the last open at `from` or later; that open and what follows.
    std::vector<Call> AfterLastOpen(size_t count, size_t from = 0) {
        std::vector<Call> tail;
        auto done = [&] {
            tail.clear();
            for (size_t i = from; i < shared.calls.size(); ++i) {
                if (shared.calls[i].what == "open") {
                    tail.clear();
                }
                tail.push_back(shared.calls[i]);
            }
            return !tail.empty() && tail[0].what == "open" && tail.size() >= count + 1;
        };
        std::unique_lock<std::mutex> guard(shared.lock);
        shared.changed.wait_for(guard, kEventWait, done);
        return tail;
    }
    // The calls without the keep-alive's resends, which a busy machine can slip in anywhere a
    // picture is shown: a frame that repeats the one shown, at least kKeepAlive after the call
    // before that one (the worker takes the frame's time only after that call returned). Nothing
    // on the board but an open or an "off" ends the picture shown.
    static std::vector<Call> WithoutResends(const std::vector<Call> &calls) {
        std::vector<Call> kept;
        size_t shown = 0; // index of the frame shown, 0 for none that can be judged
        for (size_t i = 0; i < calls.size(); ++i) {
            const Call &c = calls[i];
            if (c.what == "frame") {
                if (shown > 0 && c.pixels == calls[shown].pixels &&
                    c.at - calls[shown - 1].at >= LedController::kKeepAlive) {
                    continue;
                }
                shown = i;
            } else if (c.what == "open" || (c.what == "power" && c.value == 0)) {
                shown = 0;
            }
            kept.push_back(c);
        }
        return kept;
    }
    size_t Opens() {
        size_t opens = 0;
        for (const Call &c : Calls()) {
            opens += c.what == "open" ? 1 : 0;
        }
        return opens;
    }

    RecordingTransport::Shared shared;
};

TEST_F(LedControllerTest, CeilingZeroIsStoredAsOne) {
    EXPECT_EQ(Make(0)->GetBrightnessCeiling(), 1);
    EXPECT_EQ(Make(200)->GetBrightnessCeiling(), 200);
}

TEST_F(LedControllerTest, ScalingTable) {
    const struct {
        uint8_t ceiling, value, sent;
    } cases[] = {
        {128, 200, 100}, {128, 255, 128}, {128, 1, 0}, {128, 0, 0},
        {255, 1, 1},     {255, 255, 255}, {1, 255, 1}, {1, 254, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(LedController::Scale(c.value, c.ceiling), c.sent) << int(c.ceiling) << " " << int(c.value);
    }
}

TEST_F(LedControllerTest, ScaledBrightnessAndFrameWithPowerOnFirst) {
    auto controller = Make(128);
    ASSERT_TRUE(controller->Start("COM5"));
    EXPECT_EQ(controller->GetLinkStatus(), LedLinkStatus::Open);
    std::vector<uint8_t> frame = Solid(255);
    frame[0] = 1;
    ASSERT_TRUE(controller->RequestBrightness(200));
    ASSERT_TRUE(controller->RequestFrame(frame.data(), 10));
    ASSERT_TRUE(WaitCalls(4));
    auto calls = Calls();
    calls.resize(4);
    ASSERT_EQ(Names(calls), (std::vector<std::string>{"open", "bri", "power", "frame"}));
    EXPECT_EQ(calls[0].target, "COM5");
    EXPECT_EQ(calls[1].value, 100);
    EXPECT_EQ(calls[2].value, 1);
    std::vector<uint8_t> sent = Solid(128);
    sent[0] = 0;
    EXPECT_EQ(calls[3].pixels, sent);
    EXPECT_EQ(calls[3].value, 10);
    // Paced: an operation starts kPacing after the worker began the one before, which it does
    // only once the one before that has returned; so however a busy machine delays the worker,
    // each call is at least kPacing after the call two before it. Unpaced calls are ~0 ms apart.
    for (size_t i = 2; i < calls.size(); ++i) {
        EXPECT_GE(calls[i].at - calls[i - 2].at, LedController::kPacing) << i;
    }
    EXPECT_EQ(controller->GetLinkStatus(), LedLinkStatus::Open);
    // The next frame needs no power-on, and the stored frame was not scaled in place.
    ASSERT_TRUE(controller->RequestPixel(9, 2, 4, 6));
    ASSERT_TRUE(WaitRequested(5));
    sent[27] = 1;
    sent[28] = 2;
    sent[29] = 3;
    calls = WithoutResends(Calls());
    EXPECT_EQ(calls[4].what, "frame");
    EXPECT_EQ(calls[4].pixels, sent);
    controller.reset();
    EXPECT_FALSE(shared.overlapped);
}

TEST_F(LedControllerTest, PowerOffThenFrameTurnsTheBoardOnAgain) {
    auto controller = Make();
    ASSERT_TRUE(controller->Start("COM5"));
    std::vector<uint8_t> frame = Solid(9);
    ASSERT_TRUE(controller->RequestFrame(frame.data(), 10));
    ASSERT_TRUE(WaitCalls(3));
    ASSERT_TRUE(controller->RequestPower(false));
    ASSERT_TRUE(WaitRequested(4));
    ASSERT_TRUE(controller->RequestFrame(frame.data(), 10));
    ASSERT_TRUE(WaitRequested(6));
    auto calls = WithoutResends(Calls());
    EXPECT_EQ(Names(calls), (std::vector<std::string>{"open", "power", "frame", "power", "power", "frame"}));
    EXPECT_EQ(calls[3].value, 0);
    EXPECT_EQ(calls[4].value, 1);
}

TEST_F(LedControllerTest, RefusedRequestsChangeNothing) {
    auto controller = Make();
    std::vector<uint8_t> frame = Solid(7);
    EXPECT_FALSE(controller->RequestPixel(10, 1, 2, 3));
    EXPECT_FALSE(controller->RequestFrame(frame.data(), 9));
    EXPECT_FALSE(controller->RequestFrame(frame.data(), 11));
    EXPECT_FALSE(controller->RequestFrame(nullptr, 10));
    ASSERT_TRUE(controller->Start("COM5"));
    std::this_thread::sleep_for(40ms);
    // Nothing was pending: the worker did nothing but wait.
    EXPECT_EQ(Names(Calls()), (std::vector<std::string>{"open"}));
    ASSERT_TRUE(controller->RequestFrame(frame.data(), 10));
    ASSERT_TRUE(controller->RequestPixel(9, 1, 2, 3));
    std::vector<uint8_t> expected = Solid(7);
    expected[27] = 1;
    expected[28] = 2;
    expected[29] = 3;
    // The pixel goes out with the frame or in a frame of its own, whichever pass takes it.
    EXPECT_TRUE(WaitUntil([&] {
        auto calls = Calls();
        return !calls.empty() && calls.back().what == "frame" && calls.back().pixels == expected;
    })) << testing::PrintToString(Names(Calls()));
}

TEST_F(LedControllerTest, RequestsCoalesceWhileTheWorkerIsBusy) {
    auto controller = Make();
    ASSERT_TRUE(controller->Start("COM5"));
    SetGate(true);
    ASSERT_TRUE(controller->RequestPower(true));
    ASSERT_TRUE(WaitHeldAtGate()); // inside SetPower
    // Requests never wait for the link: they all come back while the worker is held.
    std::atomic<bool> accepted{true};
    std::mutex requestsLock;
    std::condition_variable requestsEnded;
    bool ended = false;
    std::thread requester([&] {
        accepted = controller->RequestBrightness(10) && controller->RequestBrightness(20) &&
                   controller->RequestPixel(0, 1, 1, 1) && controller->RequestPixel(1, 2, 2, 2);
        std::lock_guard<std::mutex> guard(requestsLock);
        ended = true;
        requestsEnded.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(requestsLock);
        EXPECT_TRUE(requestsEnded.wait_for(guard, kEventWait, [&] { return ended; }))
            << "a request waited for the worker";
    }
    SetGate(false);
    requester.join();
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(WaitCalls(4));
    std::this_thread::sleep_for(80ms);
    auto calls = WithoutResends(Calls());
    ASSERT_EQ(Names(calls), (std::vector<std::string>{"open", "power", "bri", "frame"}));
    EXPECT_EQ(calls[2].value, 20);
    std::vector<uint8_t> expected(30, 0);
    expected[0] = expected[1] = expected[2] = 1;
    expected[3] = expected[4] = expected[5] = 2;
    EXPECT_EQ(calls[3].pixels, expected);
}

TEST_F(LedControllerTest, UnpluggedBoardIsRetriedOnceASecondAndComesBack) {
    shared.openSucceeds = false;
    auto controller = Make();
    EXPECT_FALSE(controller->Start("ttyACM0"));
    // Disabled by Start's failed open, or already Reconnecting if the worker's own first attempt,
    // which follows at once, has failed too.
    LedLinkStatus afterStart = controller->GetLinkStatus();
    EXPECT_TRUE(afterStart == LedLinkStatus::Disabled || afterStart == LedLinkStatus::Reconnecting)
        << static_cast<int>(afterStart);
    ASSERT_TRUE(WaitCalls(2));
    EXPECT_TRUE(WaitUntil([&] { return controller->GetLinkStatus() == LedLinkStatus::Reconnecting; }));
    std::vector<uint8_t> frame = Solid(5);
    ASSERT_TRUE(controller->RequestFrame(frame.data(), 10)); // accepted, kept for the board's return
    ASSERT_TRUE(WaitCalls(3));
    shared.openSucceeds = true;
    // The retries go on by themselves until one opens; a busy machine may fail more of them.
    ASSERT_EQ(Names(WithoutResends(AfterLastOpen(2))), (std::vector<std::string>{"open", "power", "frame"}));
    EXPECT_TRUE(WaitUntil([&] { return controller->GetLinkStatus() == LedLinkStatus::Open; }));
    auto calls = WithoutResends(Calls());
    ASSERT_GE(calls.size(), 6u);
    size_t opens = calls.size() - 2;
    EXPECT_EQ(Names(calls), [&] {
        std::vector<std::string> names(opens, "open");
        names.insert(names.end(), {"power", "frame"});
        return names;
    }());
    EXPECT_EQ(calls.back().pixels, frame);
    // At most once a second: the worker takes the time of a retry after the call before it
    // returned, so the k-th retry, the first of which follows Start's open at once, comes no
    // sooner than k - 1 spacings after Start's open, however a busy machine delays the worker.
    for (size_t k = 2; k < opens; ++k) {
        EXPECT_GE(calls[k].at - calls[0].at, static_cast<int>(k - 1) * LedController::kReopenSpacing) << k;
    }
}

TEST_F(LedControllerTest, FailedWriteTurnsStatusToReconnecting) {
    auto controller = Make();
    ASSERT_TRUE(controller->Start("COM5"));
    shared.opsSucceed = false;
    shared.openSucceeds = false;
    std::vector<uint8_t> frame = Solid(5);
    ASSERT_TRUE(controller->RequestFrame(frame.data(), 10));
    ASSERT_TRUE(WaitCalls(3));
    EXPECT_TRUE(WaitUntil([&] { return controller->GetLinkStatus() == LedLinkStatus::Reconnecting; }));
    // The failed power-on abandoned the frame: only reopens follow, more of them on a busy machine.
    auto names = Names(Calls());
    std::vector<std::string> expected{"open", "power"};
    expected.resize(std::max<size_t>(names.size(), 3), "open");
    EXPECT_EQ(names, expected);
}

TEST_F(LedControllerTest, StopOnOpenLinkBlacksOutAndPowersOff) {
    auto controller = Make(100);
    ASSERT_TRUE(controller->Start("COM5"));
    controller->Stop();
    auto calls = Calls();
    ASSERT_EQ(Names(calls), (std::vector<std::string>{"open", "frame", "power", "close"}));
    EXPECT_EQ(calls[1].pixels, Solid(0));
    EXPECT_EQ(calls[2].value, 0);
    EXPECT_EQ(controller->GetLinkStatus(), LedLinkStatus::Disabled);
}

TEST_F(LedControllerTest, StopOnClosedLinkOnlyCloses) {
    shared.openSucceeds = false;
    auto controller = Make();
    EXPECT_FALSE(controller->Start("COM5"));
    controller->Stop();
    auto names = Names(Calls());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "close");
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        EXPECT_EQ(names[i], "open");
    }
    EXPECT_EQ(controller->GetLinkStatus(), LedLinkStatus::Disabled);
}

TEST_F(LedControllerTest, DestructionJoinsWithoutBlackout) {
    auto controller = Make();
    ASSERT_TRUE(controller->Start("COM5"));
    controller.reset();
    // The transport's own destruction closes it; the controller sent nothing more.
    EXPECT_EQ(Names(Calls()), (std::vector<std::string>{"open"}));
}

TEST_F(LedControllerTest, SecondStartHandsOverWithoutSharingTheTransport) {
    auto controller = Make();
    ASSERT_TRUE(controller->Start("COM5"));
    std::atomic<bool> done{false};
    std::thread requester([&] {
        std::vector<uint8_t> frame = Solid(1);
        while (!done) {
            controller->RequestFrame(frame.data(), 10);
            controller->RequestBrightness(3);
            std::this_thread::sleep_for(2ms);
        }
    });
    ASSERT_TRUE(WaitCalls(3));
    EXPECT_TRUE(controller->Start("COM7"));
    // The new worker goes on with requests after the hand-over.
    EXPECT_GT(AfterLastOpen(4).size(), 4u);
    done = true;
    requester.join();
    controller->Stop();
    EXPECT_FALSE(shared.overlapped);
    auto calls = Calls();
    size_t opens = 0;
    for (const Call &c : calls) {
        if (c.what == "open") {
            EXPECT_EQ(c.target, opens == 0 ? "COM5" : "COM7");
            ++opens;
        }
    }
    EXPECT_EQ(opens, 2u);
}

TEST_F(LedControllerTest, EmptyTargetNeverOpens) {
    auto controller = Make();
    EXPECT_FALSE(controller->Start(""));
    // The worker's first pass ends in Reconnecting, without an open.
    EXPECT_TRUE(WaitUntil([&] { return controller->GetLinkStatus() == LedLinkStatus::Reconnecting; }));
    EXPECT_TRUE(Calls().empty());
    LedController none(nullptr, 10);
    EXPECT_FALSE(none.Start("COM5"));
    EXPECT_TRUE(none.RequestPower(true));
    none.Stop();
    EXPECT_EQ(none.GetLinkStatus(), LedLinkStatus::Disabled);
}

// A shown picture is sent again after 1 s without a frame, paced like any other; nothing is
// resent once the board was turned off.
TEST_F(LedControllerTest, KeepAliveResendsThePictureUntilOff) {
    auto controller = Make();
    ASSERT_TRUE(controller->Start("COM5"));
    std::vector<uint8_t> frame = Solid(9);
    ASSERT_TRUE(controller->RequestFrame(frame.data(), 10));
    // Nothing more is requested: the resends come by themselves.
    ASSERT_TRUE(WaitCalls(5));
    auto calls = Calls();
    calls.resize(5);
    ASSERT_EQ(Names(calls), (std::vector<std::string>{"open", "power", "frame", "frame", "frame"}));
    // Not sooner than kKeepAlive after the frame before: the worker takes a frame's time after the
    // power-on returned, so the n-th resend comes no sooner than n keep-alives after the power-on,
    // however a busy machine delays the worker.
    for (size_t i = 3; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].pixels, frame);
        EXPECT_GE(calls[i].at - calls[1].at, static_cast<int>(i - 2) * LedController::kKeepAlive) << i;
    }
    auto lastIsPower = [&](int value) {
        return WaitUntil([&] {
            auto now = Calls();
            return !now.empty() && now.back().what == "power" && now.back().value == value;
        });
    };
    ASSERT_TRUE(controller->RequestPower(false));
    ASSERT_TRUE(lastIsPower(0));
    size_t count = Calls().size();
    std::this_thread::sleep_for(1300ms);
    EXPECT_EQ(Calls().size(), count) << "something was sent after the board was turned off";
    // Back on: the board shows its own state; no picture is resent without a new frame.
    ASSERT_TRUE(controller->RequestPower(true));
    ASSERT_TRUE(lastIsPower(1));
    count = Calls().size();
    std::this_thread::sleep_for(1300ms);
    EXPECT_EQ(Calls().size(), count) << "a picture was resent without a new frame";
    controller->Stop();
    ClearCalls();
    std::this_thread::sleep_for(1100ms);
    EXPECT_TRUE(Calls().empty());
}

// A frame and a power request taken in one pass: the one requested last decides.
TEST_F(LedControllerTest, TheLastOfFrameAndPowerWins) {
    auto controller = Make();
    ASSERT_TRUE(controller->Start("COM5"));
    std::vector<uint8_t> frame = Solid(4);
    for (bool offLast : {true, false}) {
        ClearCalls();
        SetGate(true);
        ASSERT_TRUE(controller->RequestPower(true));
        ASSERT_TRUE(WaitHeldAtGate()); // inside SetPower
        if (offLast) {
            ASSERT_TRUE(controller->RequestFrame(frame.data(), 10));
            ASSERT_TRUE(controller->RequestPower(false));
        } else {
            ASSERT_TRUE(controller->RequestPower(false));
            ASSERT_TRUE(controller->RequestFrame(frame.data(), 10));
        }
        SetGate(false);
        // on, then the frame and the "off" (offLast), or "off", on and the frame
        ASSERT_TRUE(WaitCalls(offLast ? 3 : 4));
        std::this_thread::sleep_for(100ms); // nothing more follows
        auto calls = WithoutResends(Calls());
        ASSERT_FALSE(calls.empty());
        std::vector<std::string> names = Names(calls);
        if (offLast) {
            // The frame (with its power-on) and then the "off": the board ends off.
            EXPECT_EQ(names.back(), "power") << offLast;
            EXPECT_EQ(calls.back().value, 0);
        } else {
            EXPECT_EQ(names, (std::vector<std::string>{"power", "power", "power", "frame"}));
            EXPECT_EQ(calls[1].value, 0);
            EXPECT_EQ(calls[2].value, 1);
        }
    }
    controller.reset();
}

// After a reopen the board gets back the power state, brightness and picture it had.
TEST_F(LedControllerTest, AReopenedBoardIsRestored) {
    auto controller = Make(255);
    ASSERT_TRUE(controller->Start("COM5"));
    std::vector<uint8_t> frame = Solid(6);
    ASSERT_TRUE(controller->RequestBrightness(77));
    ASSERT_TRUE(controller->RequestFrame(frame.data(), 10));
    ASSERT_TRUE(WaitCalls(4));
    // The link breaks on the next operation and comes back at a reopen after the test lets it:
    // the worker's first reopen may come before that and find the link still broken.
    size_t from = Calls().size();
    shared.opsSucceed = false;
    ASSERT_TRUE(controller->RequestBrightness(77));
    ASSERT_TRUE(WaitUntil([&] { return controller->GetLinkStatus() == LedLinkStatus::Reconnecting; }));
    shared.opsSucceed = true;
    auto calls = WithoutResends(AfterLastOpen(3, from));
    EXPECT_EQ(Names(calls), (std::vector<std::string>{"open", "power", "bri", "frame"}));
    EXPECT_EQ(calls[1].value, 1);
    EXPECT_EQ(calls[2].value, 77);
    EXPECT_EQ(calls[3].pixels, frame);
    EXPECT_EQ(controller->GetLinkStatus(), LedLinkStatus::Open);

    // Turned off before the link broke: restored off, without the picture, and the brightness asked
    // for while off waits for the next on, which it then is (to WLED a bare brightness switches on).
    ASSERT_TRUE(controller->RequestPower(false));
    ASSERT_TRUE(controller->RequestBrightness(5));
    ASSERT_TRUE(WaitUntil([&] {
        auto calls = Calls();
        return !calls.empty() && calls.back().what == "power" && calls.back().value == 0;
    }));
    std::this_thread::sleep_for(60ms); // the brightness is not sent
    EXPECT_EQ(Calls().back().what, "power");
    from = Calls().size();
    shared.opsSucceed = false;
    ASSERT_TRUE(controller->RequestPower(false));
    ASSERT_TRUE(WaitUntil([&] { return controller->GetLinkStatus() == LedLinkStatus::Reconnecting; }));
    shared.opsSucceed = true;
    ASSERT_GE(AfterLastOpen(1, from).size(), 2u);
    std::this_thread::sleep_for(100ms); // nothing more follows
    calls = AfterLastOpen(1, from);
    EXPECT_EQ(Names(calls), (std::vector<std::string>{"open", "power"}));
    EXPECT_EQ(calls[1].value, 0);
    from = Calls().size();
    ASSERT_TRUE(controller->RequestPower(true));
    ASSERT_TRUE(WaitCalls(from + 1));
    calls = Calls();
    EXPECT_EQ(calls[from].what, "bri");
    EXPECT_EQ(calls[from].value, 5);
}

// What is asked for while the board is away, including what the pass that found the link broken
// could not deliver, is what the board gets when it is back: not the picture from before. The
// loss and the return are logged once each, however many reopens fail in between.
TEST_F(LedControllerTest, RequestsWhileTheBoardIsAwayAreWhatItGetsBack) {
    RecordingLog log;
    host::AttachLog(&log);
    std::vector<uint8_t> pixel = Solid(6);
    pixel[0] = 1;
    pixel[1] = 2;
    pixel[2] = 3;
    struct Case {
        const char *name;
        std::function<void(LedController &)> away;
        std::vector<std::string> restored; // after the reopen
        int brightness;                    // when sent: switched off, it waits for the next on
        std::vector<uint8_t> picture;      // of the last frame, when one is sent
        size_t failedReopens;
    };
    const Case cases[] = {
        {"brightness and a fill",
         [](LedController &c) {
             c.RequestBrightness(30);
             c.RequestFrame(Solid(8).data(), 10);
         },
         {"power", "bri", "frame"},
         30,
         Solid(8),
         2},
        {"a pixel", [](LedController &c) { c.RequestPixel(0, 1, 2, 3); }, {"power", "bri", "frame"}, 77, pixel, 1},
        {"a fill, then off",
         [](LedController &c) {
             c.RequestFrame(Solid(8).data(), 10);
             c.RequestPower(false);
         },
         {"power"},
         77,
         {},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearCalls();
        log.Clear();
        shared.opsSucceed = true;
        shared.openSucceeds = true;
        auto controller = Make(255);
        ASSERT_TRUE(controller->Start("COM5"));
        ASSERT_TRUE(controller->RequestBrightness(77));
        ASSERT_TRUE(controller->RequestFrame(Solid(6).data(), 10));
        ASSERT_TRUE(WaitCalls(4));
        // Unplugged: the first request meets the broken link, the rest a closed one.
        shared.opsSucceed = false;
        shared.openSucceeds = false;
        c.away(*controller);
        size_t opens = Opens();
        while (Opens() < opens + c.failedReopens) {
            ASSERT_TRUE(WaitCalls(Calls().size() + 1));
        }
        shared.opsSucceed = true;
        shared.openSucceeds = true;
        std::vector<Call> tail = AfterLastOpen(c.restored.size());
        std::this_thread::sleep_for(60ms); // nothing more follows
        tail = WithoutResends(AfterLastOpen(c.restored.size()));
        ASSERT_FALSE(tail.empty());
        tail.erase(tail.begin());
        ASSERT_EQ(Names(tail), c.restored);
        EXPECT_EQ(tail[0].value, c.picture.empty() ? 0 : 1);
        if (tail.size() > 1) {
            EXPECT_EQ(tail[1].value, c.brightness);
        }
        if (!c.picture.empty()) {
            EXPECT_EQ(tail[2].pixels, c.picture);
        }
        // The worker logs the return after the board took what it restored.
        EXPECT_TRUE(WaitUntil([&] { return log.Count("Halolight: link to COM5 restored\n") > 0; }));
        EXPECT_EQ(log.Count("Halolight: link to COM5 lost (err=0)\n"), 1u);
        EXPECT_EQ(log.Count("Halolight: link to COM5 restored\n"), 1u);
        controller.reset();
    }
    host::DetachLog();
}

// Start answers whether the link works. A running controller moved to another port gives the
// board there what it showed; a port that opens but takes no write is not a working link.
TEST_F(LedControllerTest, StartRestoresTheBoardAndReportsAWorkingLink) {
    RecordingLog log;
    host::AttachLog(&log);
    shared.openSucceeds = false;
    auto controller = Make(255);
    EXPECT_FALSE(controller->Start("COM5"));
    shared.openSucceeds = true;
    ASSERT_TRUE(controller->Start("COM5"));
    size_t before = Calls().size();
    ASSERT_TRUE(controller->RequestBrightness(77));
    ASSERT_TRUE(controller->RequestFrame(Solid(6).data(), 10));
    ASSERT_TRUE(WaitCalls(before + 3));
    // Start has restored the board by the time it returns: its open is the last one, and what it
    // sent follows (AfterLastOpen does not wait for an open that is there).
    before = Calls().size();
    ASSERT_TRUE(controller->Start("COM7"));
    std::vector<Call> calls = WithoutResends(AfterLastOpen(0, before));
    ASSERT_EQ(Names(calls), (std::vector<std::string>{"open", "power", "bri", "frame"}));
    EXPECT_EQ(calls[0].target, "COM7");
    EXPECT_EQ(calls[1].value, 1);
    EXPECT_EQ(calls[2].value, 77);
    EXPECT_EQ(calls[3].pixels, Solid(6));
    EXPECT_EQ(log.Count("Halolight: link to COM7 restored\n"), 0u);

    shared.opsSucceed = false;
    EXPECT_FALSE(controller->Start("COM8"));
    EXPECT_EQ(log.Count("Halolight: link to COM8 lost (err=0)\n"), 1u);
    controller.reset();
    host::DetachLog();
}

// WLED drops a realtime picture 2.5 s after the last frame; the keep-alive resends it sooner, for
// as long as nothing else is asked for. How soon each resend comes is the keep-alive's own test;
// on a machine too busy to keep it, a real board would drop the picture as well.
TEST(LedControllerBoard, PictureHoldsForTenSeconds) {
    EXPECT_LT(LedController::kKeepAlive.count(), sim::WledBoardState::kRealtimeTimeout.count());
    sim::LoopbackBoard network;
    ASSERT_TRUE(network.Ready());
    LedController controller(network.Transport(), 255);
    ASSERT_TRUE(controller.Start("127.0.0.1"));
    std::vector<uint8_t> orange;
    for (int i = 0; i < 10; ++i) {
        orange.insert(orange.end(), {0xFF, 0x80, 0x00});
    }
    ASSERT_TRUE(controller.RequestFrame(orange.data(), 10));
    // Only the keep-alive sends frames after the first: frames that span ten seconds are its.
    auto frames = [](const std::vector<sim::BoardEvent> &events) {
        std::vector<sim::BoardEvent> out;
        std::copy_if(events.begin(), events.end(), std::back_inserter(out),
                     [](const sim::BoardEvent &e) { return e.kind == sim::BoardEventKind::DdpFrame; });
        return out;
    };
    ASSERT_TRUE(network.state.WaitUntil(
        [&](const std::vector<sim::BoardEvent> &events) {
            auto seen = frames(events);
            return !seen.empty() && seen.back().at - seen.front().at >= 10s;
        },
        10s + kEventWait));
    std::vector<sim::BoardEvent> events = network.state.Events();
    EXPECT_TRUE(network.state.PoweredOn());
    controller.Stop();
    Clock::duration longestGap{};
    auto seen = frames(events);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].pixels, orange) << i;
        if (i > 0) {
            longestGap = std::max(longestGap, seen[i].at - seen[i - 1].at);
        }
    }
    // Nothing but the frames reached the board after it was switched on.
    std::vector<std::string> states;
    for (const sim::BoardEvent &e : events) {
        if (e.kind == sim::BoardEventKind::HttpState) {
            states.push_back(e.text);
        }
    }
    EXPECT_EQ(states, (std::vector<std::string>{halolight::WledDdpTransport::kSegmentResetBody, "{\"on\":true}"}));
    std::printf("%zu datagrams in ten seconds, longest gap %lld ms\n", seen.size(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count()));
}

// Against a board that keeps power and brightness as WLED does: a brightness asked for while the
// board is off never switches it on, and the next on brings the board up at it.
TEST(LedControllerBoard, ABrightnessNeverSwitchesOnABoardThatIsOff) {
    struct Case {
        const char *name;
        std::function<void(LedController &)> requests;
        bool on;
        int brightness;
    };
    const std::vector<uint8_t> picture(30, 90);
    const Case cases[] = {
        {"off, then a brightness",
         [](LedController &c) {
             c.RequestPower(false);
             c.RequestBrightness(40);
         },
         false, 128},
        {"off, a brightness, then on",
         [](LedController &c) {
             c.RequestPower(false);
             c.RequestBrightness(40);
             c.WaitHandled(kEventWait);
             c.RequestPower(true);
         },
         true, 40},
        {"off, a brightness, then a picture",
         [&](LedController &c) {
             c.RequestPower(false);
             c.RequestBrightness(60);
             c.WaitHandled(kEventWait);
             c.RequestFrame(picture.data(), 10);
         },
         true, 60},
        {"brightness 0, then on: still dark",
         [](LedController &c) {
             c.RequestBrightness(0);
             c.WaitHandled(kEventWait);
             c.RequestPower(true);
         },
         false, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::LoopbackBoard network;
        ASSERT_TRUE(network.Ready());
        LedController controller(network.Transport(), 255);
        ASSERT_TRUE(controller.Start("127.0.0.1"));
        c.requests(controller);
        ASSERT_TRUE(controller.WaitHandled(kEventWait));
        EXPECT_EQ(network.state.PoweredOn(), c.on) << network.state.Describe();
        EXPECT_EQ(network.state.Brightness(), c.brightness) << network.state.Describe();
        controller.Stop();
    }
}

// End to end: the simulated board receives exactly what the controller should send.
TEST(LedControllerBoard, BoardSeesScaledStateAndFramesThenBlackoutOnStop) {
    int error = 0;
    ASSERT_TRUE(platform::NetStartup(error));
    sim::WledBoardState board;
    sim::WledHttpSim http(board);
    sim::DdpReceiverSim ddp(board);
    ASSERT_TRUE(http.Start());
    ASSERT_TRUE(ddp.Start());
    {
        LedController controller(std::make_unique<halolight::WledDdpTransport>(http.Port(), ddp.Port(), kEventWaitMs),
                                 128);
        ASSERT_TRUE(controller.Start("127.0.0.1"));
        std::vector<uint8_t> frame(30, 200);
        ASSERT_TRUE(controller.RequestBrightness(255));
        ASSERT_TRUE(controller.RequestFrame(frame.data(), 10));
        ASSERT_TRUE(board.WaitForCount(sim::BoardEventKind::DdpFrame, 2));
        auto picture = board.Picture();
        EXPECT_EQ(std::vector<uint8_t>(picture.begin(), picture.end()), std::vector<uint8_t>(30, 100));
        EXPECT_TRUE(board.PoweredOn());
        EXPECT_EQ(board.Brightness(), 128);
        controller.Stop();
    }
    // The blackout's second datagram may still be on its way to the board's receiver thread.
    ASSERT_TRUE(board.WaitUntil([](const std::vector<sim::BoardEvent> &events) {
        return std::count_if(events.begin(), events.end(), [](const sim::BoardEvent &e) {
                   return e.kind == sim::BoardEventKind::DdpFrame && e.pixels[0] == 0;
               }) >= 2;
    }));
    // HTTP and DDP arrive on separate threads of the board: each channel keeps its own order.
    std::vector<std::string> http_seen;
    std::vector<std::string> ddp_seen;
    Clock::time_point poweredOn{};
    Clock::time_point firstFrame{};
    for (const auto &event : board.Events()) {
        if (event.kind == sim::BoardEventKind::HttpInfo) {
            http_seen.push_back("info");
        } else if (event.kind == sim::BoardEventKind::HttpState) {
            http_seen.push_back(event.text);
            if (event.text == "{\"on\":true}") {
                poweredOn = event.at;
            }
        } else if (event.kind == sim::BoardEventKind::DdpFrame) {
            ddp_seen.push_back(std::to_string(event.sequence) + " " + std::to_string(event.pixels[0]));
            if (ddp_seen.size() == 1) {
                firstFrame = event.at;
            }
        } else {
            http_seen.push_back("other");
        }
    }
    EXPECT_EQ(http_seen, (std::vector<std::string>{"info", "{\"seg\":[{\"on\":true,\"fx\":0,\"col\":[[0,0,0]]}]}",
                                                   "{\"bri\":128}", "{\"on\":true}", "{\"on\":false}"}));
    // Each frame goes out twice: the picture, again from the keep-alive should a busy machine
    // come to Stop late, then the blackout.
    ASSERT_GE(ddp_seen.size(), 4u);
    std::vector<std::string> expected;
    for (size_t f = 1; 2 * f <= ddp_seen.size(); ++f) {
        std::string frameSeen = std::to_string((f - 1) % 15 + 1) + (2 * f < ddp_seen.size() ? " 100" : " 0");
        expected.insert(expected.end(), {frameSeen, frameSeen});
    }
    EXPECT_EQ(ddp_seen, expected);
    // The board is switched on before the first frame is sent.
    EXPECT_LT(poweredOn, firstFrame);
    EXPECT_FALSE(board.PoweredOn());
    auto picture = board.Picture();
    EXPECT_EQ(std::vector<uint8_t>(picture.begin(), picture.end()), std::vector<uint8_t>(30, 0));
    ddp.Stop();
    http.Stop();
    platform::NetCleanup();
}

} // namespace
} // namespace orvane
