#include "halolight/daemon_supervisor.h"

#include <chrono>
#include <string>
#include <system_error>

#include "host/log.h"
#include "platform/user_paths.h"

namespace orvane::halolight {

using host::LogMessage;

namespace {

using platform::ChildHandle;
using platform::kNoChildHandle;

ChildHandle Take(std::atomic<ChildHandle> &field) {
    return field.exchange(kNoChildHandle);
}

// The job first: on Linux closing it signals the process group, whose id stays reserved only
// until the process itself has been collected. Without a further wait: the daemon has exited
// already (the supervisor's case), or Cleanup has waited its bound for it after the kill.
void CloseHeld(DaemonState &state) {
    platform::CloseChildJob(Take(state.daemonJob));
    platform::CloseChildPipe(Take(state.daemonStdin));
    platform::CloseChildProcess(Take(state.daemonProcess), 0);
}

// Sleeps until `until` on the supervisor's clock; false when Cleanup asked to stop meanwhile.
bool SleepUntilUnlessStopped(DaemonState &state, int64_t until) {
    const int64_t scale = state.timeScale > 0 ? state.timeScale : 1;
    std::unique_lock<std::mutex> guard(state.lock);
    for (;;) {
        if (state.supervisorStop.load()) {
            return false;
        }
        const int64_t left = until - state.NowMs();
        if (left <= 0) {
            return true;
        }
        if (state.now) {
            // A test's clock moves only when the test says, and it notifies.
            state.wake.wait(guard);
        } else {
            state.wake.wait_for(guard, std::chrono::milliseconds((left + scale - 1) / scale));
        }
    }
}

bool DaemonExecutable(const DaemonState &state, std::string &executable) {
    if (!state.executableOverride.empty()) {
        executable = state.executableOverride;
        return true;
    }
    std::string module;
    platform::ModulePathFailure failure = platform::ModulePathFailure::none;
    unsigned long error = 0;
    if (!platform::DriverModulePath(module, failure, error)) {
        if (failure == platform::ModulePathFailure::module_handle) {
            LogMessage("Halolight: GetModuleHandleExW failed (err=%lu)\n", error);
        } else {
            LogMessage("Halolight: GetModuleFileNameW failed (err=%lu)\n", error);
        }
        return false;
    }
    size_t separator = module.find_last_of("\\/");
    if (separator == std::string::npos) {
        LogMessage("Halolight: cannot derive daemon dir from '%s'\n", module.c_str());
        return false;
    }
    // The directory keeps the separator it ends in, which is the platform's own.
    executable = module.substr(0, separator + 1) + platform::DaemonExecutableName();
    return true;
}

void LogSpawnFailure(platform::SpawnFailure failure, unsigned long error) {
    switch (failure) {
    case platform::SpawnFailure::create_job:
        LogMessage("Halolight: CreateJobObjectW failed (err=%lu)\n", error);
        break;
    case platform::SpawnFailure::set_job_information:
        LogMessage("Halolight: SetInformationJobObject failed (err=%lu)\n", error);
        break;
    case platform::SpawnFailure::create_pipe:
        LogMessage("Halolight: CreatePipe failed (err=%lu)\n", error);
        break;
    case platform::SpawnFailure::assign_to_job:
        LogMessage("Halolight: AssignProcessToJobObject failed (err=%lu)\n", error);
        break;
    case platform::SpawnFailure::create_process:
    case platform::SpawnFailure::none:
        LogMessage("Halolight: CreateProcess failed (err=%lu)\n", error);
        break;
    }
}

// One daemon process, without the supervisor. `mayPass`: it failed for a reason that may pass.
bool SpawnProcess(DaemonState &state, bool *mayPass = nullptr) {
    std::string executable;
    if (!DaemonExecutable(state, executable)) {
        return false;
    }
    platform::SpawnedChild child;
    platform::SpawnFailure failure = platform::SpawnFailure::none;
    unsigned long error = 0;
    if (!state.launcher.Spawn(executable, child, failure, error)) {
        LogSpawnFailure(failure, error);
        if (failure == platform::SpawnFailure::create_process && platform::TooLongToStartFrom(executable)) {
            LogMessage("Halolight: %s is too long a path to start a program from (260 characters or more); install "
                       "the driver in a shorter folder\n",
                       executable.c_str());
        }
        if (mayPass) {
            *mayPass = platform::SpawnFailureMayPass(failure, error);
        }
        return false;
    }
    {
        // Under the lock Cleanup sets the stop flag with, so a daemon is either stored before
        // Cleanup looks or discarded here.
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.supervisorStop.load()) {
            state.daemonJob.store(child.job);
            state.daemonProcess.store(child.process);
            state.daemonStdin.store(child.stdinWrite);
            state.lastSpawnTime.store(state.NowMs());
            LogMessage("Halolight: daemon spawned (pid=%lu)\n", child.pid);
            return true;
        }
    }
    LogMessage("Halolight: spawn raced with Stop() — discarding fresh handles\n");
    platform::TerminateChild(child.process);
    platform::CloseChildJob(child.job);
    platform::CloseChildPipe(child.stdinWrite);
    platform::CloseChildProcess(child.process);
    return false;
}

// `retryAt`: when a refused first start is tried again; 0 when the daemon runs.
void SupervisorMain(DaemonState &state, int64_t retryAt) {
    int32_t failures = 0;
    if (state.supervisorStop.load()) {
        return;
    }
    if (retryAt != 0) {
        if (!SleepUntilUnlessStopped(state, retryAt)) {
            return;
        }
        if (!SpawnProcess(state)) {
            LogMessage("Halolight: daemon start failed again — no daemon for this session\n");
            return;
        }
    }
    for (;;) {
        ChildHandle process = state.daemonProcess.load();
        if (process != kNoChildHandle) {
            // In slices: a daemon that does not end even when killed must not hold Cleanup's join.
            while (platform::WaitForChild(process, static_cast<int>(kStopCheckMs)) == platform::ChildWait::timed_out &&
                   !state.supervisorStop.load()) {
            }
            if (state.supervisorStop.load()) {
                return;
            }
            unsigned long code = 0;
            platform::ChildExitCode(process, code);
            // The restart's delay counts from here.
            const int64_t exitedAt = state.NowMs();
            long long uptime = static_cast<long long>(exitedAt - state.lastSpawnTime.load());
            int32_t count = 0;
            int64_t delay = 0;
            {
                // Not while Cleanup's graceful wait uses the process handle. Cleanup sets the stop
                // flag under this lock too: once it is stopping, no restart is announced.
                std::lock_guard<std::mutex> guard(state.lock);
                CloseHeld(state);
                if (state.supervisorStop.load()) {
                    return;
                }
                if (uptime >= kUptimeResetMs) {
                    state.respawnCount.store(0);
                }
                count = state.respawnCount.load();
                if (count < kRespawnCap) {
                    delay = RespawnDelayMs(count);
                    LogMessage("Halolight: daemon exited code=%lu uptime=%lldms — respawn %d/3 in %dms\n", code, uptime,
                               static_cast<int>(count + 1), static_cast<int>(delay));
                }
            }
            if (count >= kRespawnCap) {
                break;
            }
            if (!SleepUntilUnlessStopped(state, exitedAt + delay)) {
                return;
            }
            if (SpawnProcess(state)) {
                state.respawnCount.fetch_add(1);
                failures = 0;
            } else {
                ++failures;
                LogMessage("Halolight: respawn %d failed — entering retry loop (cap=%d)\n",
                           static_cast<int>(state.respawnCount.load() + 1), static_cast<int>(kRespawnCap));
            }
        } else {
            if (state.respawnCount.load() >= kRespawnCap) {
                break;
            }
            if (failures >= kSpawnFailureLimit) {
                LogMessage("Halolight: %d consecutive spawn failures — giving up for this session\n",
                           static_cast<int>(failures));
                return;
            }
            if (!SleepUntilUnlessStopped(state, state.NowMs() + kRetryPauseMs)) {
                return;
            }
            if (SpawnProcess(state)) {
                // A successful retry does not count as a restart.
                failures = 0;
            } else {
                ++failures;
                LogMessage("Halolight: respawn retry failed (%d/%d) — backing off\n", static_cast<int>(failures),
                           static_cast<int>(kSpawnFailureLimit));
            }
        }
        if (state.supervisorStop.load()) {
            return;
        }
    }
    LogMessage("Halolight: respawn cap reached (3); giving up for this session\n");
}

// Ends the daemon and the supervisor; true when a daemon was held and it exited by itself within
// the wait after its input was closed. `ended`: no daemon is left running.
bool StopAll(DaemonState &state, bool &held, bool &ended) {
    std::lock_guard<std::mutex> lifecycle(state.lifecycleLock);
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.supervisorStop.store(true);
    }
    state.wake.notify_all();
    platform::CloseChildPipe(Take(state.daemonStdin));
    bool graceful = false;
    {
        // The supervisor closes the process handle only under this lock.
        std::lock_guard<std::mutex> guard(state.lock);
        ChildHandle process = state.daemonProcess.load();
        held = process != kNoChildHandle;
        graceful = held && platform::WaitForChild(process, static_cast<int>(kGracefulExitWaitMs)) ==
                               platform::ChildWait::exited;
        platform::CloseChildJob(Take(state.daemonJob));
        ended = !held || graceful ||
                platform::WaitForChild(process, static_cast<int>(kKilledExitWaitMs)) == platform::ChildWait::exited;
    }
    if (state.supervisorThread.joinable()) {
        state.supervisorThread.join();
    }
    // Nothing can be left after the join; this only keeps a handle from ever leaking.
    CloseHeld(state);
    return graceful;
}

// SpawnDaemon with lifecycleLock held.
bool SpawnDaemonLocked(DaemonState &state) {
    bool mayPass = false;
    const bool spawned = SpawnProcess(state, &mayPass);
    if (state.supervisorThread.joinable()) {
        return spawned;
    }
    // A first start that the system refused for a passing reason is tried once more, from the
    // supervisor's thread so that Init does not wait for it: otherwise the user would have no
    // daemon until SteamVR restarts. A program that is missing is not tried again.
    const bool retry = !spawned && mayPass;
    if (!spawned && !retry) {
        return false;
    }
    if (retry) {
        LogMessage("Halolight: daemon start refused for now — one more try in %dms\n", static_cast<int>(kRetryPauseMs));
    }
    const int64_t retryAt = retry ? state.NowMs() + kRetryPauseMs : 0;
    try {
        state.supervisorThread = std::thread([&state, retryAt] { SupervisorMain(state, retryAt); });
    } catch (const std::system_error &error) {
        // The daemon runs on without restarts; Cleanup still ends it.
        LogMessage("Halolight: supervisor thread failed to start (%s)\n", error.what());
    }
    return spawned;
}

} // namespace

int64_t DaemonState::NowMs() const {
    if (now) {
        return now();
    }
    auto steady = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady).count() * (timeScale > 0 ? timeScale : 1);
}

DaemonState::~DaemonState() {
    bool held = false;
    bool ended = false;
    StopAll(*this, held, ended);
}

int64_t RespawnDelayMs(int32_t respawnCount) {
    static const int64_t kDelays[] = {1000, 2000, 4000};
    if (respawnCount < 0) {
        return kDelays[0];
    }
    return kDelays[respawnCount < kRespawnCap ? respawnCount : kRespawnCap - 1];
}

void BeginDaemonLife(DaemonState &state) {
    state.supervisorStop.store(false);
    state.respawnCount.store(0);
}

bool SpawnDaemon(DaemonState &state) {
    std::lock_guard<std::mutex> lifecycle(state.lifecycleLock);
    return SpawnDaemonLocked(state);
}

bool SpawnDaemonIfNone(DaemonState &state) {
    std::lock_guard<std::mutex> lifecycle(state.lifecycleLock);
    // A supervisor that exists restarts its daemon, or gave up on it for this session.
    if (state.supervisorStop.load() || state.daemonProcess.load() != kNoChildHandle ||
        state.supervisorThread.joinable()) {
        return false;
    }
    return SpawnDaemonLocked(state);
}

void StopDaemon(DaemonState &state) {
    bool held = false;
    bool ended = false;
    bool graceful = StopAll(state, held, ended);
    if (held) {
        LogMessage(graceful ? "Halolight: daemon stopped gracefully\n"
                            : "Halolight: daemon force-killed via Job Object close\n");
    }
    if (!ended) {
        LogMessage("Halolight: daemon still running after the kill, left behind\n");
    }
}

} // namespace orvane::halolight
