// The client end of the driver's local message endpoint (see control_endpoint.h), for
// orvanectl and the tests: connect, send one message, wait a bounded time for one message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::platform {

enum class ClientConnect {
    connected,
    not_running, // nothing listens under that name
    busy,        // the driver is serving another client
    failed,      // anything else, with the system's error code
};

enum class ClientReceive {
    message,
    timeout,
    closed, // the server ended the connection
};

class ControlClient {
public:
    ControlClient() = default;
    ~ControlClient();
    ControlClient(const ControlClient &) = delete;
    ControlClient &operator=(const ControlClient &) = delete;

    // Tries once, without waiting. A send-only client can reach an inbound-only endpoint (the
    // daemon pipe) and receives nothing.
    ClientConnect Connect(const char *name, unsigned long &error, bool sendOnly = false);
    bool IsConnected() const;
    // The system's handle, for checks of its flags.
    intptr_t NativeHandle() const { return handle_; }
    // Sends one message (it may be empty); false when the connection is gone.
    bool Send(const void *data, size_t length);
    // Waits up to timeoutMs for one whole message.
    ClientReceive Receive(std::string &message, int timeoutMs);
    void Close();

private:
    intptr_t handle_ = -1;
};

} // namespace orvane::platform
