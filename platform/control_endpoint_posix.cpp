#include "platform/control_endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/local_socket_posix.h"

namespace orvane::platform {

std::string ControlEndpointAccessList() {
    return {};
}

bool EndpointSeesReplyRead() {
    return true;
}

ControlEndpoint::~ControlEndpoint() {
    Close();
}

bool ControlEndpoint::Create(const char *name, unsigned long &error) {
    Close();
    // Backlog 0: besides the client being served, at most one more gets into the kernel's queue
    // (and is told "busy" unread on the next frame); further clients are refused as busy.
    return CreateLocalServer(name, 0, path_, server_, inode_, error);
}

bool ControlEndpoint::IsOpen() const {
    return server_ >= 0;
}

bool ControlEndpoint::CheckConnect() {
    return ConnectLocalClient(server_, client_, readiness_);
}

EndpointRead ControlEndpoint::Read(char *buffer, size_t capacity, size_t &length) {
    length = 0;
    if (client_ < 0) {
        return EndpointRead::broken;
    }
    // One readiness check covers the client and whoever the kernel queued behind it. A queued
    // client is let go unread at once, told that the driver is busy, as the single pipe instance
    // on Windows refuses a second client, instead of waiting silently for its turn.
    pollfd entries[2] = {{static_cast<int>(client_), POLLIN, 0}, {static_cast<int>(server_), POLLIN, 0}};
    if (readiness_.valid && readiness_.client == client_) {
        entries[0].revents = readiness_.clientEvents;
        entries[1].revents = readiness_.serverEvents;
    } else if (poll(entries, 2, 0) < 0) {
        readiness_.valid = false;
        return EndpointRead::no_data;
    }
    readiness_.valid = false;
    if ((entries[1].revents & POLLIN) != 0) {
        RefuseQueuedClients();
    }
    if (entries[0].revents == 0) {
        return EndpointRead::no_data;
    }
    return ReceiveLocalMessage(static_cast<int>(client_), buffer, capacity, length);
}

void ControlEndpoint::RefuseQueuedClients() {
    // Bounded: the backlog holds only a few, and the frame must stay short.
    for (int i = 0; i < 4; ++i) {
        int fd = accept4(static_cast<int>(server_), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // Nothing it sent is run: its command never ran, and it may try again. What it sent is
        // dropped before the close, which would otherwise reset the connection and could hide the
        // answer from it.
        send(fd, kEndpointBusyReply, std::strlen(kEndpointBusyReply), MSG_DONTWAIT | MSG_NOSIGNAL);
        char scratch[64];
        for (int j = 0; j < 4 && recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT | MSG_TRUNC) > 0; ++j) {
        }
        close(fd);
    }
}

bool ControlEndpoint::Write(const char *data, size_t length) {
    if (client_ < 0) {
        return false;
    }
    ssize_t sent = send(static_cast<int>(client_), data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent >= 0 && static_cast<size_t>(sent) == length;
}

// A message already sent stays readable by the client after the server closes its socket.
bool ControlEndpoint::ReplyIsSafe() {
    return true;
}

void ControlEndpoint::Disconnect() {
    DisconnectLocalClient(client_);
}

void ControlEndpoint::Close() {
    CloseLocalServer(server_, client_, path_, inode_);
}

} // namespace orvane::platform
