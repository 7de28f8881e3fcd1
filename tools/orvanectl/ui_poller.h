// The control page's one poller: however many pages are open, the driver is asked as orvanectl
// watch asks it, at most twice a second and only while a page listens; every page gets the same
// snapshot.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tools/orvanectl/watch.h"

namespace orvane::ctl {

class UiPoller {
public:
    // `pipeLock` is held for each round, so that the page's own commands never find the pipe
    // taken by its poller.
    UiPoller(const char *name, std::mutex &pipeLock, int intervalMs = 500);
    ~UiPoller();
    UiPoller(const UiPoller &) = delete;
    UiPoller &operator=(const UiPoller &) = delete;

    void Start();
    void Stop();

    // A page that listens. Subscribe returns the snapshot to send first (empty before the first).
    std::string Subscribe(uint64_t &seen);
    void Unsubscribe();
    int Subscribers() const;
    // Whether a page ever listened, however briefly.
    bool EverSubscribed() const;
    // Since when no page listens; the start when none ever did.
    std::chrono::steady_clock::time_point IdleSince() const;

    // Waits for a snapshot newer than `seen`, up to `wait`. False on a time-out or a stop.
    bool WaitNext(uint64_t &seen, std::string &snapshot, std::chrono::milliseconds wait);
    bool Stopping() const { return stop_.load(); }

private:
    void Loop();

    const char *name_;
    std::mutex &pipeLock_;
    WatchHooks hooks_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<bool> stop_{false};
    int subscribers_ = 0;
    bool everSubscribed_ = false;
    std::chrono::steady_clock::time_point idleSince_;
    uint64_t sequence_ = 0;
    std::string snapshot_;
    std::thread thread_;
};

// The JSON snapshot the pages get for one sample.
std::string SnapshotJson(const WatchSample &sample);

} // namespace orvane::ctl
