// The daemon pipe: the companion daemon's inbound way to the LEDs. Each message is one LED
// command ("halolight " and a subcommand), read from the frame loop without ever waiting.
#pragma once

#include <cstddef>

#include "platform/daemon_endpoint.h"

namespace orvane::halolight {

inline constexpr const char *kDaemonPipeName = "orvane_halolight_daemon";
inline constexpr const char *kDaemonCommandPrefix = "halolight ";
inline constexpr size_t kDaemonMessageMax = 511;
inline constexpr int kDaemonMessagesPerFrame = 32;
inline constexpr size_t kDaemonReplySize = 1024;

class DaemonPipe {
public:
    DaemonPipe() = default;
    DaemonPipe(const DaemonPipe &) = delete;
    DaemonPipe &operator=(const DaemonPipe &) = delete;

    // Creates the endpoint with its restricted access list and logs the outcome.
    void Create(const char *name = kDaemonPipeName);
    bool IsOpen() const { return daemonPipe.IsOpen(); }
    bool IsConnected() const { return daemonPipeConnected; }
    // For the frame's one readiness check over both endpoints.
    platform::DaemonEndpoint &Endpoint() { return daemonPipe; }

    // One frame's reading, one message per call: the next LED command, zero-terminated in
    // `buffer`, with `arguments` at the text after the prefix. False when the frame's reading is
    // over: nothing more waits, the daemon went, an over-long message was dropped, an empty one
    // came, or 32 messages were read (those without the prefix are skipped, and count). The call
    // after a false begins the next frame's reading.
    bool NextCommand(char (&buffer)[kDaemonMessageMax + 1], const char *&arguments);
    // Disconnects the daemon, closes the endpoint and logs it.
    void Destroy();

private:
    platform::DaemonEndpoint daemonPipe;
    bool daemonPipeConnected = false;
    int readThisFrame_ = 0;
};

} // namespace orvane::halolight
