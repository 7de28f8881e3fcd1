// Starting, restarting and stopping the companion daemon.
#pragma once

#include <cstdint>

#include "halolight/daemon_state.h"

namespace orvane::halolight {

inline constexpr int32_t kRespawnCap = 3;
inline constexpr int64_t kUptimeResetMs = 60000;
inline constexpr int64_t kRetryPauseMs = 500;
inline constexpr int32_t kSpawnFailureLimit = 3;
inline constexpr int64_t kGracefulExitWaitMs = 250;
// How long Cleanup waits for a daemon to go after the kill, before it leaves it behind.
inline constexpr int64_t kKilledExitWaitMs = 2000;
// How often the supervisor, waiting for the daemon, looks whether Cleanup wants it to stop.
inline constexpr int64_t kStopCheckMs = 200;
// The delay before a restart, by the restarts made so far.
int64_t RespawnDelayMs(int32_t respawnCount);

// A new life of the provider: a Cleanup before left the stop flag set, which would make the next
// spawn discard its fresh daemon; and the restart allowance starts over.
void BeginDaemonLife(DaemonState &state);

// Starts one daemon process and, the first time, the supervisor thread. Logs every failure. A
// first start that failed for a reason that may pass (platform::SpawnFailureMayPass) is tried
// once more by the supervisor after kRetryPauseMs; this call still returns false for it.
bool SpawnDaemon(DaemonState &state);

// For a board that came up after start-up: SpawnDaemon, unless a daemon runs, a supervisor looks
// after one, or Cleanup has begun. False when nothing was started.
bool SpawnDaemonIfNone(DaemonState &state);

// Cleanup's step: ends the supervisor, asks the daemon to exit by closing its input, waits
// 250 ms for it, then ends it through its job, and logs which of the two happened. Every wait in
// it is bounded, also for a daemon that the system does not let go after the kill.
void StopDaemon(DaemonState &state);

} // namespace orvane::halolight
