// The server end of the daemon's inbound message endpoint: one client, messages only towards
// the driver, never a call that waits. A named pipe in message mode on Windows, with the control
// endpoint's access list (the host's user, the system, administrators); a SOCK_SEQPACKET socket
// on Linux, private to its user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/control_endpoint.h"

namespace orvane::platform {

class DaemonEndpoint {
public:
    DaemonEndpoint() = default;
    ~DaemonEndpoint();
    DaemonEndpoint(const DaemonEndpoint &) = delete;
    DaemonEndpoint &operator=(const DaemonEndpoint &) = delete;

    // Creates the endpoint named `name` (see local_endpoint_path.h) for local clients only.
    // `accessListError` is non-zero when the restricted access list could not be built and the
    // system's default applies (Windows). False with the system's error code.
    bool Create(const char *name, unsigned long &accessListError, unsigned long &error);
    bool IsOpen() const;
    const std::string &Path() const { return path_; }

    // True when a client is connected (also when it has already closed its end again).
    bool CheckConnect();
    // Reads one message of at most `capacity` bytes.
    EndpointRead Read(char *buffer, size_t capacity, size_t &length);
    // After too_long: reads and drops the rest of that message.
    void DrainTooLong(char *buffer, size_t capacity);
    void Disconnect();
    void Close();

private:
    std::string path_;
    // The pipe handle on Windows (-1 is its invalid value); the listening socket on Linux.
    intptr_t server_ = -1;
    // Linux only: the accepted client and the socket file's identity.
    intptr_t client_ = -1;
    uint64_t inode_ = 0;
    // Linux only: what the frame's one readiness check saw, for the next step to take.
    EndpointReadiness readiness_;

    friend void PollEndpoints(ControlEndpoint &control, DaemonEndpoint &daemon);
};

} // namespace orvane::platform
