// Linux only: the server side of a local SOCK_SEQPACKET endpoint, shared by the control and the
// daemon endpoints. Same user (or root) only: socket file mode 0600 and the peer's credentials.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>

#include "platform/control_endpoint.h"

namespace orvane::platform {

// The address of the socket file at `path`. A path that does not fit sun_path (the home can be
// long) is reached through a descriptor of its directory, "/proc/self/fd/N/name", held until this
// is destroyed: a name is never cut short.
class LocalAddress {
public:
    LocalAddress() = default;
    ~LocalAddress();
    LocalAddress(const LocalAddress &) = delete;
    LocalAddress &operator=(const LocalAddress &) = delete;

    // False with the system's error code.
    bool Make(const std::string &path, unsigned long &error);
    const sockaddr *Get() const { return reinterpret_cast<const sockaddr *>(&address_); }
    socklen_t Size() const { return sizeof(address_); }

private:
    sockaddr_un address_{};
    int directory_ = -1;
};

// Binds and listens at `path` (replacing a stale socket file left by a driver that did not clean
// up), non-blocking and close-on-exec. Returns the socket and the file's identity, or -1 with the
// system's error code.
int ListenLocalSocket(const std::string &path, int backlog, uint64_t &inode, unsigned long &error);
// Accepts one waiting client of the same user, without waiting; -1 when there is none.
int AcceptTrustedClient(int server);
// Reads one message without waiting. An overlong message is dropped whole (MSG_TRUNC).
EndpointRead ReceiveLocalMessage(int client, char *buffer, size_t capacity, size_t &length);
// Closes the server and removes the socket file if it is still ours.
void CloseLocalSocket(int server, const std::string &path, uint64_t inode);

// The steps both endpoints share, on their own fields (-1: none).
// Creates the endpoint named `name` (see local_endpoint_path.h).
bool CreateLocalServer(const char *name, int backlog, std::string &path, intptr_t &server, uint64_t &inode,
                       unsigned long &error);
// True when a client is connected, accepting a waiting one first. A readiness the frame's check
// left is taken: when it saw no client waiting, no system call is made.
bool ConnectLocalClient(intptr_t server, intptr_t &client, EndpointReadiness &readiness);
void DisconnectLocalClient(intptr_t &client);
void CloseLocalServer(intptr_t &server, intptr_t &client, const std::string &path, uint64_t inode);

} // namespace orvane::platform
