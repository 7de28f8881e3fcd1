// IPv4 sockets for the LED board's HTTP and DDP links (Winsock on Windows, BSD sockets on Linux).
// Error codes are the platform's own: WSA codes on Windows, errno on Linux.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::platform {

using SocketHandle = intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

enum class SocketKind { Tcp, Udp };

// IPv4 address in network byte order plus a port in host order.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

// Dotted IPv4 text only: no name resolution, no IPv6.
bool ParseIpv4(const char *text, uint32_t &address);
// Writes the dotted text of `address` into `text` (at least 16 bytes).
bool FormatIpv4(uint32_t address, char *text, size_t size);
uint32_t LoopbackAddress();

// The calling thread's most recent socket error.
uint32_t SocketLastError();

// On failure returns kInvalidSocket; SocketLastError() tells why.
SocketHandle SocketOpen(SocketKind kind);
void SocketClose(SocketHandle socket);
// Returns 0 or the error code.
uint32_t SocketSetNonBlocking(SocketHandle socket);

enum class ConnectStart { Connected, InProgress, Failed };
// Starts a connect on a non-blocking socket; on Failed, `error` holds the code.
ConnectStart SocketConnectStart(SocketHandle socket, const Ipv4Endpoint &to, uint32_t &error);

enum class WaitResult { Ready, TimedOut, Failed };
// Waits for one socket; a failed wait leaves its code in SocketLastError().
WaitResult SocketWaitReadable(SocketHandle socket, unsigned timeoutMs);
WaitResult SocketWaitWritable(SocketHandle socket, unsigned timeoutMs);
// Waits for a started connect to finish, either way.
WaitResult SocketWaitConnected(SocketHandle socket, unsigned timeoutMs);
// Reads the pending error of a socket (SO_ERROR); false when the query itself failed.
bool SocketPendingError(SocketHandle socket, uint32_t &error);

// Results as from send/recv: bytes moved, 0 for a closed peer (recv), negative on error.
// Sends never raise SIGPIPE.
intptr_t SocketSend(SocketHandle socket, const void *data, size_t length);
intptr_t SocketRecv(SocketHandle socket, void *data, size_t length);
intptr_t SocketSendTo(SocketHandle socket, const void *data, size_t length, const Ipv4Endpoint &to);
bool SocketErrorIsWouldBlock(uint32_t error);

// Server side, for loopback peers: bind (port 0 picks a free one), listen, accept, datagrams.
uint32_t SocketBind(SocketHandle socket, const Ipv4Endpoint &at);
uint32_t SocketListen(SocketHandle socket);
// Before a bind at a fixed port: lets a listener take the port while connections of an earlier
// one wait out TIME_WAIT (Linux); Windows allows that already, and its SO_REUSEADDR would let
// another socket take a port in use, so nothing is set there.
uint32_t SocketAllowPortReuse(SocketHandle socket);
SocketHandle SocketAccept(SocketHandle socket);
bool SocketLocalEndpoint(SocketHandle socket, Ipv4Endpoint &endpoint);
intptr_t SocketRecvFrom(SocketHandle socket, void *data, size_t length);
// Makes a later close reset the connection instead of finishing it.
void SocketSetLingerReset(SocketHandle socket);

} // namespace orvane::platform
