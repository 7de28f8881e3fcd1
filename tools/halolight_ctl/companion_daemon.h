// The companion daemon's work: a greeting on the strip, then the headset's presence in colour,
// sent to the driver as "halolight " commands over the daemon pipe. Presence comes from the
// control pipe's "status" reply.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "tools/halolight_ctl/config_watch.h"
#include "tools/halolight_ctl/daemon_config.h"

namespace orvane::halolight_ctl {

struct DaemonTiming {
    int connectRetryMs = 200;   // while the daemon pipe is missing
    int statusIntervalMs = 500; // at most twice a second
    int statusReplyMs = 150;    // short, so that an exit is never held up for long
    int greetingStepMs = 40;
    int keepAliveMs = 1000; // notices a driver that went away even when nothing changes
};

// Set once, from any thread; waits end early when it is.
class StopSignal {
public:
    void Stop();
    bool Stopped();
    // Waits up to `ms`; true when stopped.
    bool WaitFor(int ms);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

enum class Presence { unknown, present, absent };

// The presence a status reply shows ("proximity=true ..."); unknown for anything else, a busy
// reply included.
Presence ParsePresence(const std::string &reply);

// The fill command for ten colours.
std::string FillCommand(const Colour (&colours)[10]);

// Runs until `stop`, following `config` as its file changes. Diagnostics go to `err`.
void RunCompanionDaemon(ConfigWatch &config, const DaemonTiming &timing, StopSignal &stop, FILE *err,
                        const char *daemonPipeName, const char *controlPipeName);

} // namespace orvane::halolight_ctl
