#include "platform/inet_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace orvane::platform {

namespace {

// SOCKET is unsigned and SocketHandle signed, but both are pointer-sized, so the cast there and
// back keeps the value.
SOCKET AsSocket(SocketHandle s) {
    return static_cast<SOCKET>(s);
}

// The address is copied as it is, being in network order already; only the port needs htons.
sockaddr_in ToSockaddr(const Ipv4Endpoint &endpoint) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(endpoint.port);
    sa.sin_addr.s_addr = endpoint.address;
    return sa;
}

// Splits the time into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
timeval ToTimeval(unsigned timeoutMs) {
    timeval tv;
    tv.tv_sec = static_cast<long>(timeoutMs / 1000);
    tv.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
    return tv;
}

// select on the one socket. A failed connect shows in the except set on Windows, not as writable.
WaitResult WaitFor(SocketHandle socket, bool read, bool write, bool except, unsigned timeoutMs) {
    // A Winsock fd_set is a list of handles, not a bitmap, so a large handle value does not
    // overrun it.
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    if (read) {
        FD_SET(AsSocket(socket), &readSet);
    }
    if (write) {
        FD_SET(AsSocket(socket), &writeSet);
    }
    if (except) {
        FD_SET(AsSocket(socket), &exceptSet);
    }
    timeval tv = ToTimeval(timeoutMs);
    // Winsock ignores the first argument. Sets that are not wanted are passed as null, and at
    // least one must hold a socket, or select fails.
    int ready = select(0, read ? &readSet : nullptr, write ? &writeSet : nullptr, except ? &exceptSet : nullptr, &tv);
    if (ready == SOCKET_ERROR) {
        return WaitResult::Failed;
    }
    // The count can be more than 1 when the socket is in several sets, so anything above 0 is
    // Ready.
    return ready == 0 ? WaitResult::TimedOut : WaitResult::Ready;
}

} // namespace

bool ParseIpv4(const char *text, uint32_t &address) {
    in_addr a{};
    // A result of 0 means malformed text; `address` is then left alone.
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) {
        return false;
    }
    address = a.s_addr;
    return true;
}

bool FormatIpv4(uint32_t address, char *text, size_t size) {
    in_addr a{};
    a.s_addr = address;
    return inet_ntop(AF_INET, &a, text, size) != nullptr;
}

uint32_t LoopbackAddress() {
    return htonl(INADDR_LOOPBACK);
}

uint32_t SocketLastError() {
    // Winsock keeps its error per thread, apart from errno.
    return static_cast<uint32_t>(WSAGetLastError());
}

SocketHandle SocketOpen(SocketKind kind) {
    // Child processes (the companion daemon, the lighthouse tool) must not hold our sockets:
    // plain socket() makes an inheritable handle. Overlapped, as socket() would make it.
    SOCKET s = kind == SocketKind::Tcp ? WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)
                                       : WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    // The failure value is mapped by name, so callers compare with kInvalidSocket alone.
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

void SocketClose(SocketHandle socket) {
    if (socket != kInvalidSocket) {
        closesocket(AsSocket(socket));
    }
}

uint32_t SocketSetNonBlocking(SocketHandle socket) {
    u_long on = 1;
    // A nonzero argument switches non-blocking mode on; unlike fcntl, there are no other flags to
    // preserve.
    return ioctlsocket(AsSocket(socket), FIONBIO, &on) == 0 ? 0 : static_cast<uint32_t>(WSAGetLastError());
}

ConnectStart SocketConnectStart(SocketHandle socket, const Ipv4Endpoint &to, uint32_t &error) {
    sockaddr_in sa = ToSockaddr(to);
    error = 0;
    if (connect(AsSocket(socket), reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0) {
        return ConnectStart::Connected;
    }
    int code = WSAGetLastError();
    // Winsock reports a connect under way with this code, where Linux uses EINPROGRESS.
    if (code == WSAEWOULDBLOCK) {
        return ConnectStart::InProgress;
    }
    error = static_cast<uint32_t>(code);
    return ConnectStart::Failed;
}

WaitResult SocketWaitReadable(SocketHandle socket, unsigned timeoutMs) {
    return WaitFor(socket, true, false, false, timeoutMs);
}
WaitResult SocketWaitWritable(SocketHandle socket, unsigned timeoutMs) {
    return WaitFor(socket, false, true, false, timeoutMs);
}
WaitResult SocketWaitConnected(SocketHandle socket, unsigned timeoutMs) {
    // Without the except set, a refused connect would look like a timeout. Ready covers both
    // outcomes, so SocketPendingError has to tell them apart.
    return WaitFor(socket, false, true, true, timeoutMs);
}

bool SocketPendingError(SocketHandle socket, uint32_t &error) {
    int value = 0;
    int length = sizeof(value);
    // The query also resets the stored error, so keep the value if it is needed again.
    if (getsockopt(AsSocket(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&value), &length) != 0) {
        return false;
    }
    error = static_cast<uint32_t>(value);
    return true;
}

intptr_t SocketSend(SocketHandle socket, const void *data, size_t length) {
    // Winsock takes an int length, so `length` must not exceed INT_MAX. No flag is needed here, as
    // Windows has no SIGPIPE.
    return send(AsSocket(socket), static_cast<const char *>(data), static_cast<int>(length), 0);
}

intptr_t SocketRecv(SocketHandle socket, void *data, size_t length) {
    return recv(AsSocket(socket), static_cast<char *>(data), static_cast<int>(length), 0);
}

intptr_t SocketSendTo(SocketHandle socket, const void *data, size_t length, const Ipv4Endpoint &to) {
    sockaddr_in sa = ToSockaddr(to);
    return sendto(AsSocket(socket), static_cast<const char *>(data), static_cast<int>(length), 0,
                  reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
}

bool SocketErrorIsWouldBlock(uint32_t error) {
    return error == WSAEWOULDBLOCK;
}

uint32_t SocketBind(SocketHandle socket, const Ipv4Endpoint &at) {
    // SO_REUSEADDR is left out on purpose of its meaning here: on Windows it would let a second
    // socket bind a port that is already in use.
    sockaddr_in sa = ToSockaddr(at);
    if (bind(AsSocket(socket), reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
        return static_cast<uint32_t>(WSAGetLastError());
    }
    return 0;
}

uint32_t SocketAllowPortReuse(SocketHandle) {
    return 0;
}

uint32_t SocketListen(SocketHandle socket) {
    // Up to about 16 connections can queue until SocketAccept takes them.
    return listen(AsSocket(socket), 16) == 0 ? 0 : static_cast<uint32_t>(WSAGetLastError());
}

SocketHandle SocketAccept(SocketHandle socket) {
    SOCKET s = accept(AsSocket(socket), nullptr, nullptr);
    // Checked first, so that the handle call below only sees a real socket.
    if (s == INVALID_SOCKET) {
        return kInvalidSocket;
    }
    // Whether an accepted socket takes over the listener's flag is not documented: clear it.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<SocketHandle>(s);
}

bool SocketLocalEndpoint(SocketHandle socket, Ipv4Endpoint &endpoint) {
    sockaddr_in sa{};
    int length = sizeof(sa);
    if (getsockname(AsSocket(socket), reinterpret_cast<sockaddr *>(&sa), &length) != 0) {
        return false;
    }
    endpoint.address = sa.sin_addr.s_addr;
    // Back to host order, so the endpoint can be passed to SocketConnectStart as it is.
    endpoint.port = ntohs(sa.sin_port);
    return true;
}

intptr_t SocketRecvFrom(SocketHandle socket, void *data, size_t length) {
    // A datagram larger than the buffer returns an error (WSAEMSGSIZE) here, where Linux returns
    // the shortened data.
    return recvfrom(AsSocket(socket), static_cast<char *>(data), static_cast<int>(length), 0, nullptr, nullptr);
}

void SocketSetLingerReset(SocketHandle socket) {
    // On, with a timeout of zero: closesocket returns at once, discards unsent data and resets the
    // connection. It takes effect only if set before SocketClose.
    linger l{1, 0};
    setsockopt(AsSocket(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof(l));
}

} // namespace orvane::platform
