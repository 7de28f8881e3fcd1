#include "platform/inet_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::platform {

namespace {

// Only the port is swapped, since the address is already in network order: port 80 (0x0050) is
// stored as the bytes 00 50.
sockaddr_in ToSockaddr(const Ipv4Endpoint &endpoint) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(endpoint.port);
    sa.sin_addr.s_addr = endpoint.address;
    return sa;
}

// poll rather than select: a host process can hold more descriptors than select's fixed set allows.
WaitResult WaitFor(SocketHandle socket, short events, unsigned timeoutMs) {
    pollfd p{static_cast<int>(socket), events, 0};
    int ready;
    // A signal is no failure: the poll starts again with the full timeout.
    do {
        ready = ::poll(&p, 1, static_cast<int>(timeoutMs));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return WaitResult::Failed;
    }
    // poll also reports errors and hang-ups nobody asked for, so Ready can mean that the next call
    // on the socket will fail.
    return ready == 0 ? WaitResult::TimedOut : WaitResult::Ready;
}

} // namespace

bool ParseIpv4(const char *text, uint32_t &address) {
    in_addr a{};
    // inet_pton returns 1 only for valid text; otherwise `address` keeps its old value.
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) {
        return false;
    }
    address = a.s_addr;
    return true;
}

bool FormatIpv4(uint32_t address, char *text, size_t size) {
    in_addr a{};
    a.s_addr = address;
    return inet_ntop(AF_INET, &a, text, static_cast<socklen_t>(size)) != nullptr;
}

uint32_t LoopbackAddress() {
    return htonl(INADDR_LOOPBACK);
}

uint32_t SocketLastError() {
    return static_cast<uint32_t>(errno);
}

SocketHandle SocketOpen(SocketKind kind) {
    // Setting close-on-exec in the same call leaves no gap in which another thread's fork and exec
    // could pass the socket on.
    int fd = ::socket(AF_INET, (kind == SocketKind::Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    return fd < 0 ? kInvalidSocket : fd;
}

void SocketClose(SocketHandle socket) {
    if (socket != kInvalidSocket) {
        ::close(static_cast<int>(socket));
    }
}

uint32_t SocketSetNonBlocking(SocketHandle socket) {
    int fd = static_cast<int>(socket);
    // The current flags are read first so that adding O_NONBLOCK does not drop the others.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return static_cast<uint32_t>(errno);
    }
    return 0;
}

ConnectStart SocketConnectStart(SocketHandle socket, const Ipv4Endpoint &to, uint32_t &error) {
    sockaddr_in sa = ToSockaddr(to);
    error = 0;
    if (::connect(static_cast<int>(socket), reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0) {
        return ConnectStart::Connected;
    }
    // A connect interrupted by a signal carries on in the background, so EINTR counts as started.
    if (errno == EINPROGRESS || errno == EWOULDBLOCK || errno == EINTR) {
        return ConnectStart::InProgress;
    }
    error = static_cast<uint32_t>(errno);
    return ConnectStart::Failed;
}

WaitResult SocketWaitReadable(SocketHandle socket, unsigned timeoutMs) {
    return WaitFor(socket, POLLIN, timeoutMs);
}
WaitResult SocketWaitWritable(SocketHandle socket, unsigned timeoutMs) {
    return WaitFor(socket, POLLOUT, timeoutMs);
}
WaitResult SocketWaitConnected(SocketHandle socket, unsigned timeoutMs) {
    // A failed connect makes the socket writable too, so Ready does not yet mean connected.
    return WaitFor(socket, POLLOUT, timeoutMs);
}

bool SocketPendingError(SocketHandle socket, uint32_t &error) {
    int value = 0;
    socklen_t length = sizeof(value);
    // Reading SO_ERROR also clears it, so a second query does not repeat the error. A value of 0
    // after the wait means the connect succeeded.
    if (getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &value, &length) != 0) {
        return false;
    }
    error = static_cast<uint32_t>(value);
    return true;
}

intptr_t SocketSend(SocketHandle socket, const void *data, size_t length) {
    return ::send(static_cast<int>(socket), data, length, MSG_NOSIGNAL);
}

intptr_t SocketRecv(SocketHandle socket, void *data, size_t length) {
    return ::recv(static_cast<int>(socket), data, length, 0);
}

intptr_t SocketSendTo(SocketHandle socket, const void *data, size_t length, const Ipv4Endpoint &to) {
    sockaddr_in sa = ToSockaddr(to);
    return ::sendto(static_cast<int>(socket), data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa),
                    sizeof(sa));
}

bool SocketErrorIsWouldBlock(uint32_t error) {
    return error == EWOULDBLOCK || error == EAGAIN;
}

uint32_t SocketBind(SocketHandle socket, const Ipv4Endpoint &at) {
    int one = 1;
    // Lets a port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa = ToSockaddr(at);
    if (::bind(static_cast<int>(socket), reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
        return static_cast<uint32_t>(errno);
    }
    return 0;
}

uint32_t SocketAllowPortReuse(SocketHandle socket) {
    int on = 1;
    return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0
               ? 0
               : static_cast<uint32_t>(errno);
}

uint32_t SocketListen(SocketHandle socket) {
    return ::listen(static_cast<int>(socket), 16) == 0 ? 0 : static_cast<uint32_t>(errno);
}

SocketHandle SocketAccept(SocketHandle socket) {
    // Close-on-exec is not taken over from the listener and must be asked for here.
    int fd = ::accept4(static_cast<int>(socket), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kInvalidSocket : fd;
}

bool SocketLocalEndpoint(SocketHandle socket, Ipv4Endpoint &endpoint) {
    // After a bind to port 0, this is how the caller learns which port was picked.
    sockaddr_in sa{};
    socklen_t length = sizeof(sa);
    if (getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr *>(&sa), &length) != 0) {
        return false;
    }
    endpoint.address = sa.sin_addr.s_addr;
    endpoint.port = ntohs(sa.sin_port);
    return true;
}

intptr_t SocketRecvFrom(SocketHandle socket, void *data, size_t length) {
    // The sender's address is dropped, and a datagram longer than `length` is cut off.
    return ::recvfrom(static_cast<int>(socket), data, length, 0, nullptr, nullptr);
}

void SocketSetLingerReset(SocketHandle socket) {
    // Linger on with zero seconds: close drops unsent data and sends a reset.
    linger l{1, 0};
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}

} // namespace orvane::platform
