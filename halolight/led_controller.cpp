#include "halolight/led_controller.h"

#include <cstring>

#include "halolight/board_locator.h"
#include "host/log.h"

namespace orvane::halolight {

using host::LogMessage;

LedController::LedController(std::unique_ptr<ILedTransport> transport, uint8_t brightnessCeiling,
                             std::chrono::milliseconds stateCheck)
    : transport_(std::move(transport)), brightnessCeiling_(brightnessCeiling == 0 ? 1 : brightnessCeiling),
      stateCheck_(stateCheck) {}

LedController::~LedController() {
    std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
    StopWorker();
    transport_.reset();
}

bool LedController::Start(const std::string &target, bool openNow) {
    std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
    // Hand-over on a running worker: the worker is stopped and joined, the caller opens the new
    // target, and a fresh worker takes over. The transport so never sees two threads, and the
    // result tells what this open gave. Pending requests stay in their slots.
    const bool handOver = worker_.joinable();
    StopWorker();
    return StartStopped(target, openNow, handOver);
}

LedController::Move LedController::MoveTo(const std::string &port, const std::string &from) {
    std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
    const bool handOver = worker_.joinable();
    StopWorker();
    if (target_ != from) {
        // The worker's reopen found the board first, and logged it.
        stopRequested_ = false;
        worker_ = std::thread([this] { WorkerMain(); });
        return Move::AlreadyMoved;
    }
    return StartStopped(port, true, handOver) ? Move::Working : Move::Failed;
}

std::string LedController::Target() const {
    std::lock_guard<std::mutex> guard(lock_);
    return target_;
}

void LedController::SetTarget(const std::string &target) {
    std::lock_guard<std::mutex> guard(lock_);
    target_ = target;
}

bool LedController::StartStopped(const std::string &target, bool openNow, bool handOver) {
    SetTarget(target);
    bool opened = false;
    if (openNow && !target_.empty() && transport_) {
        opened = transport_->Open(target_.c_str());
        SetStatus(opened ? LedLinkStatus::Open : LedLinkStatus::Disabled);
        ForgetShown();
    }
    if (openNow && handOver && !opened && transport_ && !target_.empty()) {
        // A running link moved to a port that does not open: a loss, logged once, which the
        // worker's reopens end (and log) as for any other; requests meanwhile are kept for it.
        LinkFailed();
    }
    if (opened) {
        // The board (replugged, or the same one under another name) gets back the power state,
        // brightness and picture held here, as after the worker's own reopen. A move is reported
        // by the caller, so the loss needs no line of its own for the return.
        linkLost_ = false;
        lastCheck_ = Clock::now();
        RestoreBoard();
    }
    // Decided before the worker runs again: a link that opened but took no write is not working.
    bool working = opened && GetLinkStatus() == LedLinkStatus::Open;
    stopRequested_ = false;
    worker_ = std::thread([this] { WorkerMain(); });
    return working;
}

void LedController::StopWorker() {
    stopRequested_ = true;
    {
        // Taking the lock orders the flag with the worker's predicate check, so no wake-up is lost.
        std::lock_guard<std::mutex> guard(lock_);
    }
    wakeUp_.notify_one();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void LedController::Stop() {
    std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
    StopWorker();
    if (transport_ && transport_->IsOpen()) {
        static const uint8_t kBlack[kFrameBytes] = {};
        transport_->SendFrame(kBlack, kLedCount);
        transport_->SetPower(false);
    }
    ForgetShown();
    if (transport_) {
        transport_->Close();
    }
    SetStatus(LedLinkStatus::Disabled);
    powerState_ = false;
    pictureShown_ = false; // the worker is joined: nothing is resent after Stop
}

bool LedController::RequestBrightness(uint8_t value) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        brightness_ = value;
        brightnessPending_ = true;
        ++requestCount_;
    }
    wakeUp_.notify_one();
    return true;
}

bool LedController::RequestPower(bool on) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        power_ = on;
        powerPending_ = true;
        powerRequest_ = ++requestCount_;
    }
    wakeUp_.notify_one();
    return true;
}

bool LedController::RequestFrame(const uint8_t *pixels, int32_t count) {
    if (pixels == nullptr || count != kLedCount) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::memcpy(frame_, pixels, kFrameBytes);
        framePending_ = true;
        frameRequest_ = ++requestCount_;
    }
    wakeUp_.notify_one();
    return true;
}

bool LedController::RequestPixel(uint32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    if (index >= static_cast<uint32_t>(kLedCount)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        frame_[3 * index] = red;
        frame_[3 * index + 1] = green;
        frame_[3 * index + 2] = blue;
        framePending_ = true;
        frameRequest_ = ++requestCount_;
    }
    wakeUp_.notify_one();
    return true;
}

bool LedController::WaitHandled(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    const uint64_t made = requestCount_;
    return handled_.wait_for(guard, timeout, [&] { return handledRequest_ >= made; });
}

void LedController::Pace() {
    if (haveLastOperation_) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastOperationTime_);
        if (elapsed < kPacing) {
            std::this_thread::sleep_for(kPacing - elapsed);
        }
    }
    lastOperationTime_ = Clock::now();
    haveLastOperation_ = true;
}

// WLED's JSON handler switches a board on for any brightness above 0 sent without "on", and off
// for a brightness of 0. So a brightness asked for while the board is off is held here, and the
// next switch-on is that brightness itself: the board comes on at it in one step, with nothing
// shown at the old one. A plain "on" at brightness 0 would bring back the board's old brightness.
bool LedController::SendPower(bool on) {
    Pace();
    const uint8_t ceiling = brightnessCeiling_.load();
    const bool withBrightness = on && (brightnessHeld_ || (brightnessKnown_ && Scale(lastBrightness_, ceiling) == 0));
    if (!(withBrightness ? transport_->SetBrightness(Scale(lastBrightness_, ceiling)) : transport_->SetPower(on))) {
        return false;
    }
    powerState_ = on;
    powerKnown_ = true;
    if (on) {
        brightnessHeld_ = false;
    } else {
        pictureShown_ = false;
    }
    std::lock_guard<std::mutex> guard(shownLock_);
    shown_.powerKnown = true;
    shown_.on = on;
    if (withBrightness) {
        shown_.brightnessKnown = true;
        shown_.brightness = Scale(lastBrightness_, ceiling);
    }
    if (!on) {
        // Switched on again, the board shows its own state until it is given a picture.
        shown_.pictureKnown = false;
    }
    return true;
}

bool LedController::SendBrightness(uint8_t value, uint8_t ceiling) {
    lastBrightness_ = value;
    brightnessKnown_ = true;
    if (powerKnown_ && !powerState_) {
        brightnessHeld_ = true;
        return true;
    }
    Pace();
    if (!transport_->SetBrightness(Scale(value, ceiling))) {
        return false;
    }
    brightnessHeld_ = false;
    std::lock_guard<std::mutex> guard(shownLock_);
    shown_.brightnessKnown = true;
    shown_.brightness = Scale(value, ceiling);
    return true;
}

// The unscaled picture, scaled on a copy. Switches a board that is off on first.
bool LedController::SendPicture(const uint8_t *frame, uint8_t ceiling) {
    if (!powerState_ && !SendPower(true)) {
        return false;
    }
    uint8_t scaled[kFrameBytes];
    for (size_t i = 0; i < kFrameBytes; ++i) {
        scaled[i] = Scale(frame[i], ceiling);
    }
    Pace();
    lastFrameTime_ = Clock::now();
    if (!transport_->SendFrame(scaled, kLedCount)) {
        return false;
    }
    if (frame != lastPicture_) {
        std::memcpy(lastPicture_, frame, kFrameBytes);
    }
    pictureShown_ = true;
    std::lock_guard<std::mutex> guard(shownLock_);
    shown_.pictureKnown = true;
    std::memcpy(shown_.picture, frame, kFrameBytes);
    return true;
}

// A board that was replugged or rebooted shows its own state: give it back the user's.
void LedController::RestoreBoard() {
    uint8_t ceiling = brightnessCeiling_.load();
    bool on = powerState_.load();
    bool picture = pictureShown_;
    bool ok = true;
    if (powerKnown_) {
        // Off: the board, back in its own state, is switched off and keeps the brightness for later.
        ok = SendPower(on);
    }
    if (ok && brightnessKnown_) {
        ok = SendBrightness(lastBrightness_, ceiling);
    }
    if (ok && picture && on) {
        ok = SendPicture(lastPicture_, ceiling);
    }
    if (!ok) {
        LinkFailed();
    }
}

// Asks the board whether it shows what it was last given; one that does not (rebooted into its
// own state) is reopened, so its segment starts clean as at any open, and restored. False when the
// link failed.
bool LedController::CheckBoard() {
    Pace();
    lastCheck_ = Clock::now();
    const int brightness = brightnessKnown_ ? Scale(lastBrightness_, brightnessCeiling_.load()) : -1;
    // A brightness of 0 leaves WLED switched off, whatever the power asked for.
    const bool on = powerState_ && brightness != 0;
    switch (transport_->CheckBoard(on, brightness)) {
    case ILedTransport::Check::Same:
        return true;
    case ILedTransport::Check::Failed:
        return false;
    case ILedTransport::Check::Differs:
        break;
    }
    LogMessage("Halolight: the board at %s shows a state it was not given (rebooted?); restoring it\n",
               target_.c_str());
    if (!transport_->Open(target_.c_str())) {
        return false;
    }
    ForgetShown();
    RestoreBoard(); // a failed restore is a loss it reports itself
    return true;
}

// The link is down: the requests taken are what the board is to show once it is back, in the
// order a pass would have sent them.
void LedController::Remember(const uint8_t *frame, const uint8_t *brightness, const bool *power, bool powerLast) {
    auto setPower = [this](bool on) {
        powerKnown_ = true;
        powerState_ = on;
        if (!on) {
            pictureShown_ = false;
        }
    };
    if (power != nullptr && !powerLast) {
        setPower(*power);
    }
    if (brightness != nullptr) {
        lastBrightness_ = *brightness;
        brightnessKnown_ = true;
    }
    // The reopen restores it (sent, or held while the board is to stay off).
    brightnessHeld_ = false;
    if (frame != nullptr) {
        std::memcpy(lastPicture_, frame, kFrameBytes);
        pictureShown_ = true;
        setPower(true); // a frame switches the board on
    }
    if (power != nullptr && powerLast) {
        setPower(*power);
    }
}

BoardShown LedController::GetBoardShown() const {
    std::lock_guard<std::mutex> guard(shownLock_);
    return shown_;
}

void LedController::ForgetShown() {
    std::lock_guard<std::mutex> guard(shownLock_);
    shown_ = BoardShown{};
}

// One line for a lost link, however many reopens fail after it.
void LedController::LinkFailed() {
    SetStatus(LedLinkStatus::Reconnecting);
    if (!linkLost_) {
        linkLost_ = true;
        LogMessage("Halolight: link to %s lost (err=%lu)\n", target_.c_str(),
                   static_cast<unsigned long>(transport_ ? transport_->LastError() : 0));
    }
}

// One reopen of a closed link. A serial board is looked for first: under its old name it is
// reopened there; the same board under a new name is followed there, as a take-over on an arrival
// would; a name that is another board's now is left closed.
void LedController::Reopen() {
    if (target_.empty() || !transport_) {
        SetStatus(LedLinkStatus::Reconnecting);
        return;
    }
    BoardLocator::Where where;
    if (locator_) {
        where = locator_->Follow(target_);
    }
    if (where.kind == BoardLocator::Where::Away) {
        SetStatus(LedLinkStatus::Reconnecting);
        return;
    }
    const std::string from = target_;
    const bool moved = where.kind == BoardLocator::Where::Moved;
    if (moved) {
        SetTarget(where.port);
    }
    bool opened = transport_->Open(target_.c_str());
    SetStatus(opened ? LedLinkStatus::Open : LedLinkStatus::Reconnecting);
    if (opened) {
        ForgetShown();
        lastCheck_ = Clock::now();
        RestoreBoard();
    }
    const bool working = GetLinkStatus() == LedLinkStatus::Open;
    if (moved) {
        // Told as a take-over; a move whose open fails is the loss of the new port, as there.
        linkLost_ = false;
        if (working) {
            locator_->LogTakeOver(where, from);
        } else {
            LinkFailed();
        }
    } else if (linkLost_ && working) {
        linkLost_ = false;
        LogMessage("Halolight: link to %s restored\n", target_.c_str());
    }
}

// When the worker must act without a request: the keep-alive of a shown picture, or the next
// reopen of a closed link. Otherwise it sleeps until a request or Stop wakes it.
LedController::Clock::time_point LedController::NextDeadline(Clock::time_point now) const {
    if (transport_ && transport_->IsOpen()) {
        Clock::time_point next = powerState_ && pictureShown_ ? lastFrameTime_ + kKeepAlive : Clock::time_point::max();
        if (powerKnown_ && lastCheck_ + stateCheck_ < next) {
            next = lastCheck_ + stateCheck_;
        }
        return next;
    }
    return haveLastReopen_ ? lastReopenAttempt_ + kReopenSpacing : now + kIdleWait;
}

void LedController::WorkerMain() {
    if (stopRequested_) {
        return;
    }
    uint8_t frame[kFrameBytes];
    for (;;) {
        bool sendFrame = false;
        bool sendBrightness = false;
        bool sendPower = false;
        bool powerLast = false;
        uint8_t brightness = 0;
        bool power = false;
        uint64_t taken = 0;
        {
            std::unique_lock<std::mutex> guard(lock_);
            auto woken = [this] {
                return stopRequested_.load() || framePending_ || brightnessPending_ || powerPending_;
            };
            Clock::time_point deadline = NextDeadline(Clock::now());
            if (deadline == Clock::time_point::max()) {
                wakeUp_.wait(guard, woken);
            } else {
                wakeUp_.wait_until(guard, deadline, woken);
            }
            if (stopRequested_) {
                return;
            }
            taken = requestCount_;
            powerLast = powerPending_ && framePending_ && powerRequest_ > frameRequest_;
            if (framePending_) {
                std::memcpy(frame, frame_, kFrameBytes);
                sendFrame = true;
                framePending_ = false;
            }
            if (brightnessPending_) {
                brightness = brightness_;
                sendBrightness = true;
                brightnessPending_ = false;
            }
            if (powerPending_) {
                power = power_;
                sendPower = true;
                powerPending_ = false;
            }
        }

        if (transport_ && transport_->IsOpen()) {
            uint8_t ceiling = brightnessCeiling_.load();
            bool ok = true;
            // Power first, so that a frame switches a board that was just turned off on again;
            // but a power request made after the frame comes last and decides.
            if (sendPower && !powerLast) {
                ok = SendPower(power);
            }
            if (ok && sendBrightness) {
                ok = SendBrightness(brightness, ceiling);
            }
            if (ok && sendFrame) {
                ok = SendPicture(frame, ceiling);
                SetStatus(ok ? LedLinkStatus::Open : LedLinkStatus::Reconnecting);
            }
            if (ok && sendPower && powerLast) {
                ok = SendPower(power);
            }
            if (ok && !sendFrame && !sendPower && !sendBrightness && powerState_ && pictureShown_ &&
                Clock::now() - lastFrameTime_ >= kKeepAlive) {
                // Nothing sent for a while: the shown picture again, before the board drops it.
                ok = SendPicture(lastPicture_, ceiling);
            }
            if (ok && powerKnown_ && Clock::now() - lastCheck_ >= stateCheck_) {
                ok = CheckBoard();
            }
            if (!ok) {
                // What this pass did not deliver is not lost with the link.
                Remember(sendFrame ? frame : nullptr, sendBrightness ? &brightness : nullptr,
                         sendPower ? &power : nullptr, powerLast);
                LinkFailed();
            }
        } else {
            // Requests taken while the link is down are kept for its return, which is tried at
            // most once a second.
            Remember(sendFrame ? frame : nullptr, sendBrightness ? &brightness : nullptr, sendPower ? &power : nullptr,
                     powerLast);
            Clock::time_point now = Clock::now();
            if (haveLastReopen_ && now - lastReopenAttempt_ < kReopenSpacing) {
                SetStatus(LedLinkStatus::Reconnecting);
            } else {
                lastReopenAttempt_ = now;
                haveLastReopen_ = true;
                Reopen();
            }
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            handledRequest_ = taken;
        }
        handled_.notify_all();
        if (stopRequested_) {
            return;
        }
    }
}

} // namespace orvane::halolight
