// The daemon pipe: the companion daemon's inbound way to the LEDs. Each message is one LED
// command ("halolight " and a subcommand); it is handed to the LED command handler and the
// reply is dropped. Serviced from the frame loop without ever waiting.
#pragma once

#include <cstddef>

#include "platform/daemon_endpoint.h"

namespace orvane::halolight {

inline constexpr const char *kDaemonPipeName = "orvane_halolight_daemon";
inline constexpr const char *kDaemonCommandPrefix = "halolight ";
inline constexpr size_t kDaemonMessageMax = 511;
inline constexpr int kDaemonMessagesPerFrame = 32;
inline constexpr size_t kDaemonReplySize = 1024;

// Receives the text after the prefix and a reply buffer of kDaemonReplySize bytes.
using DaemonCommandHandler = void (*)(void *context, const char *arguments, char *reply, size_t replySize);

class DaemonPipe {
public:
    DaemonPipe() = default;
    DaemonPipe(const DaemonPipe &) = delete;
    DaemonPipe &operator=(const DaemonPipe &) = delete;

    // Creates the endpoint with its restricted access list and logs the outcome.
    void Create(const char *name = kDaemonPipeName);
    bool IsOpen() const { return daemonPipe.IsOpen(); }
    bool IsConnected() const { return daemonPipeConnected; }

    // The frame loop's step: up to 32 messages are read; each prefixed one goes to `handler`.
    void Service(DaemonCommandHandler handler, void *context);
    // Disconnects the daemon, closes the endpoint and logs it.
    void Destroy();

private:
    platform::DaemonEndpoint daemonPipe;
    bool daemonPipeConnected = false;
};

} // namespace orvane::halolight
