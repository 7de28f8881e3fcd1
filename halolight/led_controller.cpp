#include "halolight/led_controller.h"

#include <cstring>

namespace orvane::halolight {

LedController::LedController(std::unique_ptr<ILedTransport> transport, uint8_t brightnessCeiling)
    : transport_(std::move(transport)), brightnessCeiling_(brightnessCeiling == 0 ? 1 : brightnessCeiling) {}

LedController::~LedController() {
    std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
    StopWorker();
    transport_.reset();
}

bool LedController::Start(const std::string &target) {
    std::lock_guard<std::mutex> lifecycle(lifecycleLock_);
    // Hand-over on a running worker: the worker is stopped and joined, the caller opens the new
    // target, and a fresh worker takes over. The transport so never sees two threads, and the
    // result still tells whether this open succeeded. Pending requests stay in their slots.
    StopWorker();
    target_ = target;
    bool opened = false;
    if (!target_.empty() && transport_) {
        opened = transport_->Open(target_.c_str());
        SetStatus(opened ? LedLinkStatus::Open : LedLinkStatus::Disabled);
    }
    stopRequested_ = false;
    worker_ = std::thread([this] { WorkerMain(); });
    return opened;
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
    if (transport_) {
        transport_->Close();
    }
    SetStatus(LedLinkStatus::Disabled);
    powerState_ = false;
}

bool LedController::RequestBrightness(uint8_t value) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        brightness_ = value;
        brightnessPending_ = true;
    }
    wakeUp_.notify_one();
    return true;
}

bool LedController::RequestPower(bool on) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        power_ = on;
        powerPending_ = true;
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
    }
    wakeUp_.notify_one();
    return true;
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

void LedController::WorkerMain() {
    if (stopRequested_) {
        return;
    }
    uint8_t frame[kFrameBytes];
    for (;;) {
        bool sendFrame = false;
        bool sendBrightness = false;
        bool sendPower = false;
        uint8_t brightness = 0;
        bool power = false;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wakeUp_.wait_until(guard, Clock::now() + kIdleWait, [this] {
                return stopRequested_.load() || framePending_ || brightnessPending_ || powerPending_;
            });
            if (stopRequested_) {
                return;
            }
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
            if (sendPower) {
                Pace();
                ok = transport_->SetPower(power);
                if (ok) {
                    powerState_ = power;
                }
            }
            if (ok && sendBrightness) {
                Pace();
                ok = transport_->SetBrightness(Scale(brightness, ceiling));
            }
            if (ok && sendFrame) {
                if (!powerState_) {
                    Pace();
                    ok = transport_->SetPower(true);
                    if (ok) {
                        powerState_ = true;
                    }
                }
                if (ok) {
                    for (uint8_t &byte : frame) {
                        byte = Scale(byte, ceiling);
                    }
                    Pace();
                    ok = transport_->SendFrame(frame, kLedCount);
                    SetStatus(ok ? LedLinkStatus::Open : LedLinkStatus::Reconnecting);
                }
            }
            if (!ok) {
                SetStatus(LedLinkStatus::Reconnecting);
            }
        } else {
            // Requests taken while the link is down are dropped; the link is retried at most once a second.
            Clock::time_point now = Clock::now();
            if (haveLastReopen_ && now - lastReopenAttempt_ < kReopenSpacing) {
                SetStatus(LedLinkStatus::Reconnecting);
            } else {
                lastReopenAttempt_ = now;
                haveLastReopen_ = true;
                if (!target_.empty() && transport_) {
                    bool opened = transport_->Open(target_.c_str());
                    SetStatus(opened ? LedLinkStatus::Open : LedLinkStatus::Reconnecting);
                } else {
                    SetStatus(LedLinkStatus::Reconnecting);
                }
            }
        }
        if (stopRequested_) {
            return;
        }
    }
}

} // namespace orvane::halolight
