#include "halolight/halolight.h"

#include "halolight/daemon_supervisor.h"
#include "halolight/halolight_link.h"
#include "halolight/halolight_startup.h"

namespace orvane::halolight {

Halolight::Halolight() = default;

Halolight::~Halolight() {
    watcher_.Stop();
}

bool Halolight::Start(vr::IVRSettings *settings) {
    // A Cleanup before left the daemon's stop flag set, which would make this life's first spawn
    // discard its daemon; and the restart allowance starts over.
    BeginDaemonLife(daemon_);
    const bool online = StartHalolight(state_, settings);
    watcher_.Start(state_, daemon_);
    if (online) {
        // The companion daemon only drives LEDs that came online, now or later.
        SpawnDaemon(daemon_);
    }
    return online;
}

void Halolight::OpenDaemonPipe(const char *name) {
    daemonPipe_.Create(name);
}

void Halolight::ServiceFrame() {
    if (ServiceHalolightLink(state_)) {
        SpawnDaemonIfNone(daemon_);
    }
}

void Halolight::ServiceDaemonPipe() {
    char buffer[kDaemonMessageMax + 1];
    const char *arguments = nullptr;
    while (daemonPipe_.NextCommand(buffer, arguments)) {
        char reply[kDaemonReplySize];
        HandleHalolightCommand(state_, arguments, reply, sizeof(reply), CommandSource::daemon);
    }
}

void Halolight::Command(const char *arguments, char *reply, size_t size, CommandSource source) {
    HandleHalolightCommand(state_, arguments, reply, size, source);
}

void Halolight::Stop() {
    StopDaemon(daemon_);
    daemonPipe_.Destroy();
    StopLedController(state_);
    watcher_.Stop();
}

} // namespace orvane::halolight
