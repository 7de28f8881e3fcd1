#include "platform/control_endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/local_endpoint_path.h"

namespace orvane::platform {

namespace {

bool MakeAddress(const std::string &path, sockaddr_un &address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket file left by a driver that did not clean up refuses connections; a live one does not.
bool IsStaleSocket(const sockaddr_un &address) {
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    int result = connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    int error = errno;
    close(probe);
    return result != 0 && error == ECONNREFUSED;
}

// Same user or root: the socket file's mode already keeps others out; this holds even where
// the directory is more open than it should be.
bool PeerIsTrusted(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return false;
    }
    return credentials.uid == geteuid() || credentials.uid == 0;
}

bool PeerHasClosed(int fd) {
    pollfd entry{fd, POLLIN | POLLRDHUP, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

} // namespace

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
    path_ = LocalEndpointPath(name, true, error);
    if (path_.empty()) {
        return false;
    }
    sockaddr_un address;
    if (!MakeAddress(path_, address)) {
        error = ENAMETOOLONG;
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = static_cast<unsigned long>(errno);
        return false;
    }
    int result = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    if (result != 0 && errno == EADDRINUSE && IsStaleSocket(address)) {
        unlink(path_.c_str());
        result = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    }
    struct stat info {};
    // Backlog 0: besides the client being served, at most one more gets into the kernel's queue
    // (and is told "busy" unread on the next frame); further clients are refused as busy.
    if (result != 0 || chmod(path_.c_str(), 0600) != 0 || stat(path_.c_str(), &info) != 0 || listen(fd, 0) != 0) {
        error = static_cast<unsigned long>(errno);
        bool bound = result == 0;
        close(fd);
        if (bound) {
            unlink(path_.c_str());
        }
        return false;
    }
    server_ = fd;
    inode_ = static_cast<uint64_t>(info.st_ino);
    error = 0;
    return true;
}

bool ControlEndpoint::IsOpen() const {
    return server_ >= 0;
}

bool ControlEndpoint::CheckConnect() {
    if (client_ >= 0) {
        return true;
    }
    // A readiness check costs far less than an accept that finds the queue empty.
    pollfd entry{static_cast<int>(server_), POLLIN, 0};
    if (poll(&entry, 1, 0) != 1) {
        return false;
    }
    int fd = accept4(static_cast<int>(server_), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (!PeerIsTrusted(fd)) {
        close(fd);
        return false;
    }
    client_ = fd;
    return true;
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
    if (poll(entries, 2, 0) < 0) {
        return EndpointRead::no_data;
    }
    if ((entries[1].revents & POLLIN) != 0) {
        RefuseQueuedClients();
    }
    if (entries[0].revents == 0) {
        return EndpointRead::no_data;
    }
    // MSG_TRUNC makes the call report the message's real length, and drops all of it.
    ssize_t received = recv(static_cast<int>(client_), buffer, capacity, MSG_DONTWAIT | MSG_TRUNC);
    if (received < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? EndpointRead::no_data : EndpointRead::broken;
    }
    if (static_cast<size_t>(received) > capacity) {
        length = capacity;
        return EndpointRead::too_long;
    }
    // Zero bytes is either an empty message or the end of the connection.
    if (received == 0 && PeerHasClosed(static_cast<int>(client_))) {
        return EndpointRead::broken;
    }
    length = static_cast<size_t>(received);
    return EndpointRead::message;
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
    if (client_ >= 0) {
        close(static_cast<int>(client_));
        client_ = -1;
    }
}

void ControlEndpoint::Close() {
    Disconnect();
    if (server_ >= 0) {
        close(static_cast<int>(server_));
        server_ = -1;
        // Only our own socket file: a newer driver may have replaced a stale one.
        struct stat info {};
        if (lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
            static_cast<uint64_t>(info.st_ino) == inode_) {
            unlink(path_.c_str());
        }
    }
}

} // namespace orvane::platform
