// The server end of a local message endpoint: one client at a time, one message each way,
// and never a call that waits. A named pipe in message mode on Windows, a SOCK_SEQPACKET
// socket on Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::platform {

// Told to a client the server lets go unread because it serves another (Linux, where the kernel
// queues clients that a single pipe instance on Windows refuses itself).
inline constexpr const char *kEndpointBusyReply = "ERR busy";

// Windows: the access list (SDDL text) the endpoint is created with: the user this process runs
// as, the system and administrators, nothing inherited. Empty when the user cannot be read.
// Linux: empty; the socket file's mode and the peer check keep others out.
std::string ControlEndpointAccessList();

// Whether the system tells the server that a client has read its reply while it stays connected:
// Linux needs no telling (a sent message outlives the connection); Windows reports the pipe's
// write quota, which Wine leaves at 0, so there only the client's close or the bound ends a hold.
bool EndpointSeesReplyRead();

enum class EndpointRead {
    message,  // a whole message (possibly empty) is in the buffer
    no_data,  // the client has sent nothing yet
    broken,   // the client closed its end
    too_long, // the message did not fit the buffer; what was read of it is discarded
};

class ControlEndpoint {
public:
    ControlEndpoint() = default;
    ~ControlEndpoint();
    ControlEndpoint(const ControlEndpoint &) = delete;
    ControlEndpoint &operator=(const ControlEndpoint &) = delete;

    // Creates the endpoint named `name` (see local_endpoint_path.h) for local clients only.
    // False with the system's error code.
    bool Create(const char *name, unsigned long &error);
    bool IsOpen() const;
    // The full name, as clients reach it.
    const std::string &Path() const { return path_; }
    // The system's handle of the server end (the listening socket on Linux), for checks of its
    // flags and security.
    intptr_t NativeHandle() const { return server_; }

    // True when a client is connected (also when it has already closed its end again).
    bool CheckConnect();
    // Reads one message of at most `capacity` bytes.
    EndpointRead Read(char *buffer, size_t capacity, size_t &length);
    // Queues one message for the client without waiting for it to be read.
    bool Write(const char *data, size_t length);
    // After a reply: whether a disconnection now can no longer take the reply from the client,
    // because the system keeps it for the client, the client has read it or has closed its end.
    // Discards whatever the client still sends. Never waits.
    bool ReplyIsSafe();
    void Disconnect();
    void Close();

private:
    // Linux only: tells clients the kernel queued while another is served that the driver is busy,
    // and closes them.
    void RefuseQueuedClients();

    std::string path_;
    // The pipe handle on Windows (-1 is its invalid value); the listening socket on Linux.
    intptr_t server_ = -1;
    // Linux only: the accepted client, and the socket file's identity so that only our own
    // file is removed at close.
    intptr_t client_ = -1;
    uint64_t inode_ = 0;
};

} // namespace orvane::platform
