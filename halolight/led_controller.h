// Owns the LED link and the one worker thread that talks to it. Callers only drop requests into
// slots and return at once; the worker coalesces, paces, scales and reopens a lost link.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "halolight/led_transport.h"

namespace orvane::halolight {

class BoardLocator;

// What the board was last given over the open link, as far as the controller knows: a board
// just opened shows its own state until it is given one.
struct BoardShown {
    bool powerKnown = false;
    bool on = false;
    bool brightnessKnown = false;
    uint8_t brightness = 0; // as sent, scaled by the ceiling
    bool pictureKnown = false;
    uint8_t picture[30] = {}; // as asked for, before the ceiling's scaling
};

enum class LedLinkStatus : uint32_t {
    Disabled = 0,     // not started, first open failed, or stopped
    Open = 1,         // the last operation succeeded
    Reconnecting = 2, // the last operation failed, or the link is closed and being reopened
};

class LedController {
public:
    static constexpr int32_t kLedCount = 10;
    static constexpr size_t kFrameBytes = 3 * kLedCount;
    static constexpr std::chrono::milliseconds kIdleWait{11};
    static constexpr std::chrono::milliseconds kPacing{20};
    static constexpr std::chrono::milliseconds kReopenSpacing{1000};
    // WLED leaves realtime mode 2.5 s after the last frame; a picture is resent well before that.
    static constexpr std::chrono::milliseconds kKeepAlive{1000};
    // How often an open link's board is asked whether it still shows what it was given (a board
    // that rebooted shows its own state, and a network board's sends never fail).
    static constexpr std::chrono::milliseconds kStateCheck{5000};

    LedController(std::unique_ptr<ILedTransport> transport, uint8_t brightnessCeiling,
                  std::chrono::milliseconds stateCheck = kStateCheck);
    ~LedController();
    LedController(const LedController &) = delete;
    LedController &operator=(const LedController &) = delete;

    // Opens the transport on `target` and makes sure the worker runs. After the open the board gets
    // back the power state, brightness and picture the controller holds, so a board taken over
    // under a new name shows what it showed before. True when the open succeeded and the board
    // took that state: the link works. May throw std::system_error when no thread can be created.
    // Without `openNow` the worker makes the first open, as it makes every reopen.
    bool Start(const std::string &target, bool openNow = true);
    // A serial board is found again through `locator` before each reopen: under its old name, or
    // (the same board) under a new one, which the worker then moves to; a port that is another
    // board's now is not opened. Set before the first Start.
    void SetBoardLocator(std::shared_ptr<BoardLocator> locator) { locator_ = std::move(locator); }
    // A take-over: Start on `port`, unless the link has left `from` meanwhile (the worker found
    // the board first).
    enum class Move { Working, Failed, AlreadyMoved };
    Move MoveTo(const std::string &port, const std::string &from);
    // The port or address the link is on.
    std::string Target() const;
    // Joins the worker, blacks the strip out and powers it off if the link is open, then closes.
    void Stop();

    bool RequestBrightness(uint8_t value);
    bool RequestPower(bool on);
    bool RequestFrame(const uint8_t *pixels, int32_t count);
    bool RequestPixel(uint32_t index, uint8_t red, uint8_t green, uint8_t blue);

    // Waits, at most `timeout`, until the worker has finished the pass that carried every request
    // made before the call. False when it did not in time (or no worker runs).
    bool WaitHandled(std::chrono::milliseconds timeout);

    uint8_t GetBrightnessCeiling() const { return brightnessCeiling_.load(); }
    LedLinkStatus GetLinkStatus() const { return static_cast<LedLinkStatus>(linkStatus_.load()); }
    // Only what was sent and taken: requests still in their slots are not in it yet.
    BoardShown GetBoardShown() const;

    // Scaling by the ceiling, rounding down.
    static uint8_t Scale(uint8_t value, uint8_t ceiling) {
        return static_cast<uint8_t>(static_cast<unsigned>(ceiling) * value / 255u);
    }

private:
    using Clock = std::chrono::steady_clock;

    void WorkerMain();
    void StopWorker();
    bool StartStopped(const std::string &target, bool openNow, bool handOver);
    void Reopen();
    void SetTarget(const std::string &target);
    void Pace();
    void SetStatus(LedLinkStatus status) { linkStatus_ = static_cast<uint32_t>(status); }
    bool SendPower(bool on);
    bool SendBrightness(uint8_t value, uint8_t ceiling);
    bool SendPicture(const uint8_t *frame, uint8_t ceiling);
    void RestoreBoard();
    bool CheckBoard();
    void Remember(const uint8_t *frame, const uint8_t *brightness, const bool *power, bool powerLast);
    void LinkFailed();
    // A board just opened (or closed at Stop) shows its own state: what it was given is gone.
    void ForgetShown();
    Clock::time_point NextDeadline(Clock::time_point now) const;

    std::unique_ptr<ILedTransport> transport_;
    std::shared_ptr<BoardLocator> locator_;
    // Written by Start and by the worker's move, under lock_; the worker reads it without.
    std::string target_;
    mutable std::mutex lock_;
    std::condition_variable wakeUp_;
    uint8_t frame_[kFrameBytes] = {};
    bool framePending_ = false;
    bool brightnessPending_ = false;
    uint8_t brightness_ = 0;
    bool powerPending_ = false;
    bool power_ = false;
    // Order of the latest frame and power requests, so that the later one decides the board's state.
    uint64_t requestCount_ = 0;
    uint64_t frameRequest_ = 0;
    uint64_t powerRequest_ = 0;
    // The latest request whose pass has ended, for WaitHandled.
    uint64_t handledRequest_ = 0;
    std::condition_variable handled_;
    std::atomic<uint8_t> brightnessCeiling_;
    std::atomic<uint32_t> linkStatus_{0};
    std::atomic<bool> powerState_{false};
    std::atomic<bool> stopRequested_{false};
    bool haveLastOperation_ = false;
    Clock::time_point lastOperationTime_{};
    bool haveLastReopen_ = false;
    Clock::time_point lastReopenAttempt_{};
    // What the board was last told, for the keep-alive and for restoring it after a reopen; while
    // the link is down, what was asked for meanwhile. Worker-only.
    bool powerKnown_ = false;
    bool brightnessKnown_ = false;
    uint8_t lastBrightness_ = 0;
    // A brightness asked for while the board is off, not sent: it goes out as the next switch-on.
    bool brightnessHeld_ = false;
    bool pictureShown_ = false; // a picture was sent and not turned off since
    uint8_t lastPicture_[kFrameBytes] = {};
    Clock::time_point lastFrameTime_{};
    std::chrono::milliseconds stateCheck_;
    Clock::time_point lastCheck_{};
    // The loss of the link was logged; its return will be. Worker-only, and Start's.
    bool linkLost_ = false;
    // The worker's record for GetBoardShown, under its own lock: readers never wait for a send.
    mutable std::mutex shownLock_;
    BoardShown shown_;
    std::thread worker_;
    // Serialises Start and Stop against each other (hot-plug and shutdown may overlap).
    std::mutex lifecycleLock_;
};

static_assert(sizeof(BoardShown::picture) == LedController::kFrameBytes, "one picture of the strip");

} // namespace orvane::halolight
