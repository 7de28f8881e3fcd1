// The control pipe's server: one local client at a time sends one command as one message and
// receives one reply, serviced from the frame loop without ever waiting for the client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/coarse_clock.h"
#include "platform/control_endpoint.h"

namespace orvane {

inline constexpr const char *kControlPipeName = "orvane_proximity_ctl";
// Up to 511 message bytes and the zero the driver adds.
inline constexpr size_t kCommandBufferSize = 512;
inline constexpr const char *kCommandTooLongReply = "ERR command too long";
// What a client that could not be served is told where the system does not refuse it itself.
inline constexpr const char *kBusyReply = platform::kEndpointBusyReply;

// Monotonic milliseconds; the default is read on every frame a client is connected.
using ControlPipeClock = int64_t (*)();

class ControlPipe {
public:
    // How long a client that has its reply may keep the pipe before it is disconnected anyway.
    // A client that reads its reply within this time gets it; the frame never waits for it.
    static constexpr int64_t kReplyHoldMs = 1000;
    // A client that has sent nothing for this long is let go: the single place is not for holding.
    static constexpr int64_t kIdleClientMs = 1000;

    enum class Poll {
        nothing,  // no client, nothing sent yet, or the connection just ended
        command,  // a message is in the buffer, zero-terminated, `length` bytes long
        too_long, // the client sent more than 511 bytes; the message is dropped
    };

    explicit ControlPipe(ControlPipeClock clock = platform::CoarseMilliseconds) : clock_(clock) {}
    ControlPipe(const ControlPipe &) = delete;
    ControlPipe &operator=(const ControlPipe &) = delete;

    // Creates the endpoint and logs the outcome.
    void Create(const char *name = kControlPipeName);
    bool IsOpen() const { return endpoint_.IsOpen(); }
    bool IsConnected() const { return connected_; }
    // For the frame's one readiness check over both endpoints.
    platform::ControlEndpoint &Endpoint() { return endpoint_; }

    // The frame loop's step: at most one message is read. A command is answered with Reply; so is
    // `too_long`, with kCommandTooLongReply, since running the tail of an over-long message as a
    // command of its own would act on text the client never sent as a command.
    Poll PollCommand(char (&buffer)[kCommandBufferSize], size_t &length);
    // Sends the reply to the connected client and ends the connection as soon as that cannot
    // take the reply from it.
    void Reply(const char *text);
    // Disconnects any client, closes the endpoint and logs it.
    void Destroy();

private:
    void EndConnection();

    platform::ControlEndpoint endpoint_;
    ControlPipeClock clock_;
    bool connected_ = false;
    int64_t connectedAt_ = 0;
    bool replied_ = false;
    int64_t repliedAt_ = 0;
};

} // namespace orvane
