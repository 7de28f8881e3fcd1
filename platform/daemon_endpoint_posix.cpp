#include "platform/daemon_endpoint.h"

#include <poll.h>
#include <unistd.h>

#include "platform/local_endpoint_path.h"
#include "platform/local_socket_posix.h"

namespace orvane::platform {

DaemonEndpoint::~DaemonEndpoint() {
    Close();
}

bool DaemonEndpoint::Create(const char *name, unsigned long &accessListError, unsigned long &error) {
    Close();
    // The socket file's mode and the peer check stand for the access list.
    accessListError = 0;
    path_ = LocalEndpointPath(name, true, error);
    if (path_.empty()) {
        return false;
    }
    // A restarted daemon may connect before its predecessor's end has been noticed: it waits in
    // the queue and is served next.
    int fd = ListenLocalSocket(path_, 1, inode_, error);
    if (fd < 0) {
        return false;
    }
    server_ = fd;
    return true;
}

bool DaemonEndpoint::IsOpen() const {
    return server_ >= 0;
}

bool DaemonEndpoint::CheckConnect() {
    if (client_ >= 0) {
        return true;
    }
    int fd = AcceptTrustedClient(static_cast<int>(server_));
    if (fd < 0) {
        return false;
    }
    client_ = fd;
    return true;
}

EndpointRead DaemonEndpoint::Read(char *buffer, size_t capacity, size_t &length) {
    length = 0;
    if (client_ < 0) {
        return EndpointRead::broken;
    }
    return ReceiveLocalMessage(static_cast<int>(client_), buffer, capacity, length);
}

// The socket has dropped the whole message already.
void DaemonEndpoint::DrainTooLong(char *, size_t) {}

void DaemonEndpoint::Disconnect() {
    if (client_ >= 0) {
        close(static_cast<int>(client_));
        client_ = -1;
    }
}

void DaemonEndpoint::Close() {
    Disconnect();
    if (server_ >= 0) {
        CloseLocalSocket(static_cast<int>(server_), path_, inode_);
        server_ = -1;
    }
}

} // namespace orvane::platform
