#include "platform/local_socket_posix.h"

#include <fcntl.h>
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

// A socket file left by a driver that did not clean up refuses connections; a live one does not.
bool IsStaleSocket(const LocalAddress &address) {
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    int result = connect(probe, address.Get(), address.Size());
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

LocalAddress::~LocalAddress() {
    if (directory_ >= 0) {
        close(directory_);
    }
}

bool LocalAddress::Make(const std::string &path, unsigned long &error) {
    std::memset(&address_, 0, sizeof(address_));
    address_.sun_family = AF_UNIX;
    std::string name = path;
    if (path.size() >= sizeof(address_.sun_path)) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            error = ENAMETOOLONG;
            return false;
        }
        std::string folder = slash == 0 ? "/" : path.substr(0, slash);
        directory_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (directory_ < 0) {
            error = static_cast<unsigned long>(errno);
            return false;
        }
        name = "/proc/self/fd/" + std::to_string(directory_) + path.substr(slash);
        if (name.size() >= sizeof(address_.sun_path)) {
            error = ENAMETOOLONG;
            return false;
        }
    }
    std::memcpy(address_.sun_path, name.c_str(), name.size() + 1);
    error = 0;
    return true;
}

int ListenLocalSocket(const std::string &path, int backlog, uint64_t &inode, unsigned long &error) {
    LocalAddress address;
    if (!address.Make(path, error)) {
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = static_cast<unsigned long>(errno);
        return -1;
    }
    int result = bind(fd, address.Get(), address.Size());
    if (result != 0 && errno == EADDRINUSE && IsStaleSocket(address)) {
        unlink(path.c_str());
        result = bind(fd, address.Get(), address.Size());
    }
    struct stat info {};
    if (result != 0 || chmod(path.c_str(), 0600) != 0 || stat(path.c_str(), &info) != 0 || listen(fd, backlog) != 0) {
        error = static_cast<unsigned long>(errno);
        bool bound = result == 0;
        close(fd);
        if (bound) {
            unlink(path.c_str());
        }
        return -1;
    }
    inode = static_cast<uint64_t>(info.st_ino);
    error = 0;
    return fd;
}

int AcceptTrustedClient(int server) {
    // A readiness check costs far less than an accept that finds the queue empty.
    pollfd entry{server, POLLIN, 0};
    if (poll(&entry, 1, 0) != 1) {
        return -1;
    }
    int fd = accept4(server, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (!PeerIsTrusted(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

EndpointRead ReceiveLocalMessage(int client, char *buffer, size_t capacity, size_t &length) {
    length = 0;
    // MSG_TRUNC makes the call report the message's real length, and drops all of it.
    ssize_t received = recv(client, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC);
    if (received < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? EndpointRead::no_data : EndpointRead::broken;
    }
    if (static_cast<size_t>(received) > capacity) {
        length = capacity;
        return EndpointRead::too_long;
    }
    // Zero bytes is either an empty message or the end of the connection.
    if (received == 0 && PeerHasClosed(client)) {
        return EndpointRead::broken;
    }
    length = static_cast<size_t>(received);
    return EndpointRead::message;
}

void CloseLocalSocket(int server, const std::string &path, uint64_t inode) {
    if (server < 0) {
        return;
    }
    close(server);
    // Only our own socket file: a newer driver may have replaced a stale one.
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && static_cast<uint64_t>(info.st_ino) == inode) {
        unlink(path.c_str());
    }
}

bool CreateLocalServer(const char *name, int backlog, std::string &path, intptr_t &server, uint64_t &inode,
                       unsigned long &error) {
    path = LocalEndpointPath(name, true, error);
    if (path.empty()) {
        return false;
    }
    int fd = ListenLocalSocket(path, backlog, inode, error);
    if (fd < 0) {
        return false;
    }
    server = fd;
    return true;
}

bool ConnectLocalClient(intptr_t server, intptr_t &client, EndpointReadiness &readiness) {
    if (client >= 0) {
        return true;
    }
    if (readiness.valid) {
        readiness.valid = false;
        if ((readiness.serverEvents & POLLIN) == 0) {
            return false;
        }
    }
    int fd = AcceptTrustedClient(static_cast<int>(server));
    if (fd < 0) {
        return false;
    }
    client = fd;
    return true;
}

void DisconnectLocalClient(intptr_t &client) {
    if (client >= 0) {
        close(static_cast<int>(client));
        client = -1;
    }
}

void CloseLocalServer(intptr_t &server, intptr_t &client, const std::string &path, uint64_t inode) {
    DisconnectLocalClient(client);
    if (server >= 0) {
        CloseLocalSocket(static_cast<int>(server), path, inode);
        server = -1;
    }
}

} // namespace orvane::platform
