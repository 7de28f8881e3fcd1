#include "platform/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/local_endpoint_path.h"
#include "platform/local_socket_posix.h"

namespace orvane::platform {

ControlClient::~ControlClient() {
    Close();
}

namespace {

ClientConnect ConnectAt(const std::string &path, intptr_t &handle, unsigned long &error) {
    LocalAddress address;
    if (!address.Make(path, error)) {
        return ClientConnect::failed;
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = static_cast<unsigned long>(errno);
        return ClientConnect::failed;
    }
    if (connect(fd, address.Get(), address.Size()) != 0) {
        error = static_cast<unsigned long>(errno);
        close(fd);
        if (error == ENOENT || error == ECONNREFUSED) {
            return ClientConnect::not_running;
        }
        return error == EAGAIN ? ClientConnect::busy : ClientConnect::failed;
    }
    handle = fd;
    error = 0;
    return ClientConnect::connected;
}

} // namespace

ClientConnect ControlClient::Connect(const char *name, unsigned long &error, bool) {
    Close();
    // The driver may run on either side of SteamVR's container, or in Steam's Flatpak app: the
    // first place where one listens is the one.
    std::vector<std::string> candidates = LocalEndpointCandidates(name, error);
    if (candidates.empty()) {
        return error == ENOENT ? ClientConnect::not_running : ClientConnect::failed;
    }
    ClientConnect first = ClientConnect::not_running;
    unsigned long firstError = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        unsigned long code = 0;
        ClientConnect result = ConnectAt(candidates[i], handle_, code);
        if (result == ClientConnect::connected) {
            error = 0;
            return result;
        }
        if (i == 0 || (first == ClientConnect::not_running && result != ClientConnect::not_running)) {
            first = result;
            firstError = code;
        }
    }
    error = firstError;
    return first;
}

bool ControlClient::IsConnected() const {
    return handle_ >= 0;
}

bool ControlClient::Send(const void *data, size_t length) {
    if (!IsConnected()) {
        return false;
    }
    pollfd entry{static_cast<int>(handle_), POLLOUT, 0};
    // Anything but 1 is a time-out after one second (0) or a failure (-1).
    if (poll(&entry, 1, 1000) != 1) {
        return false;
    }
    // MSG_NOSIGNAL turns a closed peer into an error result; otherwise SIGPIPE would by default
    // end the process.
    ssize_t sent = send(static_cast<int>(handle_), data, length, MSG_NOSIGNAL);
    return sent >= 0 && static_cast<size_t>(sent) == length;
}

ClientReceive ControlClient::Receive(std::string &message, int timeoutMs) {
    message.clear();
    if (!IsConnected()) {
        return ClientReceive::closed;
    }
    pollfd entry{static_cast<int>(handle_), POLLIN, 0};
    int ready = poll(&entry, 1, timeoutMs);
    if (ready == 0) {
        return ClientReceive::timeout;
    }
    char buffer[4096];
    // When poll itself failed, recv is skipped so that errno still holds poll's reason. A wait
    // broken by a signal (EINTR) is thus reported below as timeout, not as closed.
    ssize_t received = ready > 0 ? recv(static_cast<int>(handle_), buffer, sizeof(buffer), MSG_DONTWAIT) : -1;
    if (received < 0 && errno == ECONNRESET) {
        // A server that closed with something of ours unread resets the connection; what it sent
        // before is still there to read.
        received = recv(static_cast<int>(handle_), buffer, sizeof(buffer), MSG_DONTWAIT);
    }
    if (received <= 0) {
        // The server never sends an empty message: zero bytes is the end of the connection.
        return received < 0 && (errno == EAGAIN || errno == EINTR) ? ClientReceive::timeout : ClientReceive::closed;
    }
    message.assign(buffer, static_cast<size_t>(received));
    return ClientReceive::message;
}

void ControlClient::Close() {
    if (handle_ >= 0) {
        close(static_cast<int>(handle_));
        handle_ = -1;
    }
}

} // namespace orvane::platform
