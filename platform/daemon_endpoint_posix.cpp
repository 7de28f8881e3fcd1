#include "platform/daemon_endpoint.h"

#include <poll.h>
#include <unistd.h>

#include "platform/local_socket_posix.h"

namespace orvane::platform {

DaemonEndpoint::~DaemonEndpoint() {
    Close();
}

bool DaemonEndpoint::Create(const char *name, unsigned long &accessListError, unsigned long &error) {
    Close();
    // The socket file's mode and the peer check stand for the access list.
    accessListError = 0;
    // A restarted daemon may connect before its predecessor's end has been noticed: it waits in
    // the queue and is served next.
    return CreateLocalServer(name, 1, path_, server_, inode_, error);
}

bool DaemonEndpoint::IsOpen() const {
    return server_ >= 0;
}

bool DaemonEndpoint::CheckConnect() {
    return ConnectLocalClient(server_, client_, readiness_);
}

EndpointRead DaemonEndpoint::Read(char *buffer, size_t capacity, size_t &length) {
    length = 0;
    if (client_ < 0) {
        return EndpointRead::broken;
    }
    // The frame's readiness check saw nothing from the daemon: no receive needed to know.
    if (readiness_.valid && readiness_.client == client_) {
        readiness_.valid = false;
        if (readiness_.clientEvents == 0) {
            return EndpointRead::no_data;
        }
    }
    return ReceiveLocalMessage(static_cast<int>(client_), buffer, capacity, length);
}

// The socket has dropped the whole message already.
void DaemonEndpoint::DrainTooLong(char *, size_t) {}

void DaemonEndpoint::Disconnect() {
    DisconnectLocalClient(client_);
}

void DaemonEndpoint::Close() {
    CloseLocalServer(server_, client_, path_, inode_);
}

} // namespace orvane::platform
