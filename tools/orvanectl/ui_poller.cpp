/*
 * Asks the driver on one thread and shares the answer with the feeds. Loop publishes a sample as
 * JSON in snapshot_ and raises sequence_; a feed gets the current pair from Subscribe, then calls
 * WaitNext with the number it last saw. lock_ guards the snapshot and the subscriber state, and
 * changed_ wakes both sides: feeds for a new snapshot, Loop for a first subscriber, and both for a
 * stop.
 */
#include "tools/orvanectl/ui_poller.h"

#include <random>

#include <nlohmann/json.hpp>

namespace orvane::ctl {

namespace {

using Clock = std::chrono::steady_clock;

nlohmann::json FieldsJson(const Fields &fields) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto &[key, value] : fields) {
        object[key] = value;
    }
    return object;
}

} // namespace

std::string SnapshotJson(const WatchSample &sample) {
    nlohmann::json snapshot;
    snapshot["driver"] = sample.answer == WatchSample::Answer::down ? "down" : "up";
    snapshot["seconds"] = sample.seconds;
    snapshot["status"] = FieldsJson(ParseStatusLine(sample.status));
    snapshot["led"] = FieldsJson(ParseLedBlock(sample.led));
    snapshot["board"] = FieldsJson(ParseStatusLine(sample.picture));
    // Replies are the driver's own text; whatever bytes they hold reach the page as text.
    return snapshot.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

UiPoller::UiPoller(const char *name, std::mutex &pipeLock, int intervalMs)
    : name_(name), pipeLock_(pipeLock), idleSince_(Clock::now()) {
    hooks_.intervalMs = intervalMs;
    hooks_.askPicture = true;
}

UiPoller::~UiPoller() {
    Stop();
}

void UiPoller::Start() {
    thread_ = std::thread([this] { Loop(); });
}

void UiPoller::Stop() {
    {
        // Set under lock_ so that a thread between testing its condition and going to sleep cannot
        // miss the wake-up.
        std::lock_guard<std::mutex> hold(lock_);
        stop_.store(true);
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string UiPoller::Subscribe(uint64_t &seen) {
    std::lock_guard<std::mutex> hold(lock_);
    ++subscribers_;
    everSubscribed_ = true;
    // Taken with the snapshot under one lock, so the first WaitNext gives only something newer.
    seen = sequence_;
    changed_.notify_all();
    return snapshot_;
}

void UiPoller::Unsubscribe() {
    std::lock_guard<std::mutex> hold(lock_);
    if (--subscribers_ == 0) {
        idleSince_ = Clock::now();
    }
}

int UiPoller::Subscribers() const {
    std::lock_guard<std::mutex> hold(lock_);
    return subscribers_;
}

bool UiPoller::EverSubscribed() const {
    std::lock_guard<std::mutex> hold(lock_);
    return everSubscribed_;
}

Clock::time_point UiPoller::IdleSince() const {
    std::lock_guard<std::mutex> hold(lock_);
    return idleSince_;
}

bool UiPoller::WaitNext(uint64_t &seen, std::string &snapshot, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(lock_);
    // A feed that was slow over several rounds gets just the latest snapshot: with `seen` 3 and
    // sequence_ at 6 it goes straight to 6.
    if (!changed_.wait_for(hold, wait, [&] { return stop_.load() || sequence_ != seen; }) || stop_.load()) {
        return false;
    }
    seen = sequence_;
    snapshot = snapshot_;
    return true;
}

void UiPoller::Loop() {
    WatchPoller poller(name_, hooks_);
    const auto start = Clock::now();
    std::minstd_rand jitter(static_cast<unsigned>(start.time_since_epoch().count()));
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            // Nobody looks: the driver is not asked at all.
            changed_.wait(hold, [&] { return stop_.load() || subscribers_ > 0; });
            if (stop_.load()) {
                return;
            }
        }
        const auto roundStart = Clock::now();
        WatchSample sample;
        {
            // Released before lock_ is taken below, so feeds are not held up while the driver
            // answers.
            std::lock_guard<std::mutex> pipe(pipeLock_);
            sample = poller.Next(std::chrono::duration<double>(roundStart - start).count(), "");
        }
        // Counted from the round's start, so the driver's answering time is part of the interval.
        // At 500 ms a skipped round adds 50 plus 0 to 250, which puts the next one 550 to 800 ms
        // after this start.
        auto next = roundStart + std::chrono::milliseconds(hooks_.intervalMs);
        if (sample.answer == WatchSample::Answer::skipped) {
            // The pipe was busy: as watch does, the next round moves off the other client's beat.
            next += std::chrono::milliseconds(hooks_.intervalMs / 10 +
                                              static_cast<int>(jitter() % (hooks_.intervalMs / 2 + 1)));
        } else {
            std::string json = SnapshotJson(sample);
            std::lock_guard<std::mutex> hold(lock_);
            snapshot_ = std::move(json);
            ++sequence_;
        }
        changed_.notify_all();
        std::unique_lock<std::mutex> hold(lock_);
        // Only a stop cuts this short; a new subscriber's wake-up does not, which keeps the pace.
        changed_.wait_until(hold, next, [&] { return stop_.load(); });
        if (stop_.load()) {
            return;
        }
    }
}

} // namespace orvane::ctl
