// The companion daemon's fields: its job, process and standard-input handles, the supervisor
// thread that restarts it, and what the supervisor and the host's thread share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/daemon_process.h"

namespace orvane::halolight {

struct DaemonState {
    DaemonState() = default;
    // Stops the daemon and joins the supervisor when Cleanup never ran.
    ~DaemonState();
    DaemonState(const DaemonState &) = delete;
    DaemonState &operator=(const DaemonState &) = delete;

    // Taken out with an exchange wherever they are closed, so no handle is closed twice.
    std::atomic<platform::ChildHandle> daemonJob{platform::kNoChildHandle};
    std::atomic<platform::ChildHandle> daemonProcess{platform::kNoChildHandle};
    std::atomic<platform::ChildHandle> daemonStdin{platform::kNoChildHandle};
    std::thread supervisorThread;
    std::atomic<bool> supervisorStop{false};
    std::atomic<int32_t> respawnCount{0};
    // Monotonic milliseconds of the last start (see NowMs).
    std::atomic<int64_t> lastSpawnTime{0};

    // Test seams: the program to start instead of the one next to the driver library, a factor by
    // which the supervisor's clock runs faster than real time, and a clock of the test's own in
    // place of that one (a test that moves it notifies `wake` under `lock`).
    std::string executableOverride;
    int timeScale = 1;
    std::function<int64_t()> now;

    // Monotonic milliseconds: `now`, or the steady clock sped up by timeScale.
    int64_t NowMs() const;

    platform::DaemonLauncher launcher;
    // Orders the stop flag with a spawn's last check and with the supervisor's sleeps.
    std::mutex lock;
    // Held by SpawnDaemon and by the stop: the first spawn may come from the hot-plug watcher
    // while Cleanup stops the daemon. Taken before `lock`; the supervisor never takes it.
    std::mutex lifecycleLock;
    std::condition_variable wake;
};

} // namespace orvane::halolight
