#include "halolight/wled_http_client.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/inet_socket.h"
#include "platform/transport_errors.h"

namespace orvane::halolight {

namespace {

using platform::SocketHandle;
using Clock = std::chrono::steady_clock;

// The board ignores the Host header; HTTP/1.0 peers still expect one.
constexpr const char *kHostHeader = "Host: wled\r\n";

// Owns one TCP socket for the length of a request.
class Connection {
public:
    ~Connection() { platform::SocketClose(socket_); }
    SocketHandle Socket() const { return socket_; }

    // Returns 0 or the failure's code.
    uint32_t Connect(const char *address, uint16_t port, unsigned timeoutMs) {
        platform::Ipv4Endpoint to;
        if (!platform::ParseIpv4(address, to.address)) {
            return platform::kErrorInvalidArg;
        }
        to.port = port;
        socket_ = platform::SocketOpen(platform::SocketKind::Tcp);
        if (socket_ == platform::kInvalidSocket) {
            return NonZero(platform::SocketLastError());
        }
        uint32_t error = platform::SocketSetNonBlocking(socket_);
        if (error != 0) {
            return error;
        }
        switch (platform::SocketConnectStart(socket_, to, error)) {
        case platform::ConnectStart::Connected:
            return 0;
        case platform::ConnectStart::Failed:
            return NonZero(error);
        case platform::ConnectStart::InProgress:
            break;
        }
        platform::WaitResult wait = platform::SocketWaitConnected(socket_, timeoutMs);
        if (wait == platform::WaitResult::TimedOut) {
            return platform::kErrorTimedOut;
        }
        if (wait == platform::WaitResult::Failed) {
            return NonZero(platform::SocketLastError());
        }
        uint32_t pending = 0;
        if (!platform::SocketPendingError(socket_, pending)) {
            return NonZero(platform::SocketLastError());
        }
        return pending;
    }

    // Returns 0 or the failure's code.
    uint32_t SendAll(const char *data, size_t length, unsigned timeoutMs) {
        size_t sent = 0;
        while (sent < length) {
            intptr_t n = platform::SocketSend(socket_, data + sent, length - sent);
            if (n >= 1) {
                sent += static_cast<size_t>(n);
                continue;
            }
            uint32_t error = platform::SocketLastError();
            if (!platform::SocketErrorIsWouldBlock(error)) {
                return NonZero(error);
            }
            platform::WaitResult wait = platform::SocketWaitWritable(socket_, timeoutMs);
            if (wait == platform::WaitResult::TimedOut) {
                return platform::kErrorTimedOut;
            }
            if (wait == platform::WaitResult::Failed) {
                return NonZero(platform::SocketLastError());
            }
        }
        return 0;
    }

    // A failed step that left no system code still fails, as a time-out.
    static uint32_t NonZero(uint32_t error) { return error != 0 ? error : platform::kErrorTimedOut; }

private:
    SocketHandle socket_ = platform::kInvalidSocket;
};

// Wait for one more chunk: the per-wait time-out, never past the request's overall deadline.
platform::WaitResult WaitForData(SocketHandle socket, unsigned timeoutMs, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
        return platform::WaitResult::TimedOut;
    }
    unsigned wait = left < static_cast<long long>(timeoutMs) ? static_cast<unsigned>(left) : timeoutMs;
    return platform::SocketWaitReadable(socket, wait);
}

// One chunk of the answer: the bytes received (> 0), 0 when the board closed the connection,
// or -1 with the failure's code (a wait that ran out is a time-out).
intptr_t ReceiveChunk(SocketHandle socket, char *buffer, size_t room, unsigned timeoutMs, Clock::time_point deadline,
                      uint32_t &error) {
    for (;;) {
        platform::WaitResult wait = WaitForData(socket, timeoutMs, deadline);
        if (wait == platform::WaitResult::TimedOut) {
            error = platform::kErrorTimedOut;
            return -1;
        }
        if (wait == platform::WaitResult::Failed) {
            error = platform::SocketLastError();
            return -1;
        }
        intptr_t n = platform::SocketRecv(socket, buffer, room);
        if (n >= 0) {
            return n;
        }
        uint32_t code = platform::SocketLastError();
        if (!platform::SocketErrorIsWouldBlock(code)) {
            error = code;
            return -1;
        }
    }
}

bool Contains(std::string_view text, const char *needle) {
    return text.find(needle) != std::string_view::npos;
}

} // namespace

size_t WledHttpClient::FormatInfoRequest(char *out, size_t size) {
    int n = std::snprintf(out, size, "GET /json/info HTTP/1.0\r\n%sConnection: close\r\n\r\n", kHostHeader);
    return n > 0 && static_cast<size_t>(n) <= kMaxRequest && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
}

size_t WledHttpClient::FormatStateRequest(const char *body, char *out, size_t size) {
    if (body == nullptr) {
        return 0;
    }
    int n = std::snprintf(out, size,
                          "POST /json/state HTTP/1.0\r\n%sContent-Type: application/json\r\nContent-Length: "
                          "%zu\r\nConnection: close\r\n\r\n%s",
                          kHostHeader, std::strlen(body), body);
    return n > 0 && static_cast<size_t>(n) <= kMaxRequest && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
}

bool WledHttpClient::ParseInfoCount(const char *data, size_t length, int32_t &count) {
    std::string_view text(data, length);
    size_t headerEnd = text.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) {
        return false;
    }
    std::string_view body = text.substr(headerEnd + 4);
    size_t key = body.find("\"count\":");
    if (key == std::string_view::npos) {
        return false;
    }
    size_t i = key + 8;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) {
        ++i;
    }
    uint64_t value = 0;
    for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(body[i] - '0');
        // A count that does not fit is as unusable as none; it must not wrap into a small one.
        if (value > INT32_MAX) {
            return false;
        }
    }
    // Digits that run to the end of the answer may have been cut (by the size bound or a closed
    // connection): 1 of a count of 10 would be taken for the strip's length.
    if (i == body.size()) {
        return false;
    }
    if (value < 1) {
        return false;
    }
    count = static_cast<int32_t>(value);
    return true;
}

bool WledHttpClient::StateResponseAccepted(const char *data, size_t length) {
    // Only the status line speaks for the outcome: the headers and body that may arrive with it
    // (an error page that mentions "HTTP/1.1 200", say) must not turn a refusal into a success.
    std::string_view text = std::string_view(data, length).substr(0, std::string_view(data, length).find("\r\n"));
    for (const char *accepted : {" 200 ", " 204 ", "HTTP/1.1 200", "HTTP/1.0 200", "HTTP/1.1 204", "HTTP/1.0 204"}) {
        if (Contains(text, accepted)) {
            return true;
        }
    }
    return false;
}

// One GET whose answer is read whole (up to kMaxInfoResponse); false with `error` set when
// nothing came back.
bool WledHttpClient::Get(const char *address, const char *request, size_t length, unsigned timeoutMs,
                         std::string &response, uint32_t &error) const {
    Connection connection;
    error = connection.Connect(address, port_, timeoutMs);
    if (error != 0) {
        return false;
    }
    if (length == 0 || connection.SendAll(request, length, timeoutMs) != 0) {
        error = platform::kErrorTimedOut;
        return false;
    }
    uint32_t receiveError = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs) * kReceiveWaitsPerRequest;
    char chunk[4096];
    while (response.size() < kMaxInfoResponse) {
        size_t room = kMaxInfoResponse - response.size();
        intptr_t n = ReceiveChunk(connection.Socket(), chunk, room < sizeof(chunk) ? room : sizeof(chunk), timeoutMs,
                                  deadline, receiveError);
        if (n <= 0) {
            break;
        }
        response.append(chunk, static_cast<size_t>(n));
    }
    if (response.empty()) {
        error = receiveError != 0 ? receiveError : platform::kErrorTimedOut;
        return false;
    }
    error = 0;
    return true;
}

bool WledHttpClient::ReadInfo(const char *address, unsigned timeoutMs, int32_t &count, uint32_t &error) const {
    char request[kMaxRequest + 1];
    size_t length = FormatInfoRequest(request, sizeof(request));
    std::string response;
    if (!Get(address, request, length, timeoutMs, response, error)) {
        return false;
    }
    if (!ParseInfoCount(response.data(), response.size(), count)) {
        error = platform::kErrorInvalidData;
        return false;
    }
    return true;
}

bool WledHttpClient::ReadState(const char *address, unsigned timeoutMs, bool &on, int &brightness,
                               uint32_t &error) const {
    static const char kRequest[] = "GET /json/state HTTP/1.0\r\nHost: wled\r\nConnection: close\r\n\r\n";
    std::string response;
    if (!Get(address, kRequest, sizeof(kRequest) - 1, timeoutMs, response, error)) {
        return false;
    }
    if (!StateResponseAccepted(response.data(), response.size()) ||
        !ParseState(response.data(), response.size(), on, brightness)) {
        error = platform::kErrorInvalidData;
        return false;
    }
    return true;
}

// WLED writes the strip's own "on" and "bri" before its segments, which carry keys of the same
// names: the first of each is the board's.
bool WledHttpClient::ParseState(const char *data, size_t length, bool &on, int &brightness) {
    std::string_view text(data, length);
    size_t headerEnd = text.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) {
        return false;
    }
    std::string_view body = text.substr(headerEnd + 4);
    auto valueAt = [&body](std::string_view key) -> std::string_view {
        size_t at = body.find(key);
        if (at == std::string_view::npos) {
            return {};
        }
        size_t i = at + key.size();
        while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) {
            ++i;
        }
        return body.substr(i);
    };
    std::string_view onValue = valueAt("\"on\":");
    if (onValue.substr(0, 4) == "true") {
        on = true;
    } else if (onValue.substr(0, 5) == "false") {
        on = false;
    } else {
        return false;
    }
    std::string_view briValue = valueAt("\"bri\":");
    int value = 0;
    size_t i = 0;
    for (; i < briValue.size() && i < 4 && briValue[i] >= '0' && briValue[i] <= '9'; ++i) {
        value = value * 10 + (briValue[i] - '0');
    }
    // No digits, digits cut by the end of the answer, or more than a byte holds.
    if (i == 0 || i == briValue.size() || value > 255 || (briValue[i] >= '0' && briValue[i] <= '9')) {
        return false;
    }
    brightness = value;
    return true;
}

bool WledHttpClient::PostState(const char *address, const char *body, unsigned timeoutMs, uint32_t &error) const {
    if (body == nullptr) {
        error = platform::kErrorInvalidArg;
        return false;
    }
    Connection connection;
    error = connection.Connect(address, port_, timeoutMs);
    if (error != 0) {
        return false;
    }
    char request[kMaxRequest + 1];
    size_t length = FormatStateRequest(body, request, sizeof(request));
    if (length == 0) {
        error = platform::kErrorInvalidArg;
        return false;
    }
    error = connection.SendAll(request, length, timeoutMs);
    if (error != 0) {
        return false;
    }
    char response[1024];
    size_t received = 0;
    uint32_t receiveError = platform::kErrorTimedOut;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs) * kReceiveWaitsPerRequest;
    // Only the status line matters: stop at the first line end.
    while (received < sizeof(response) - 1 &&
           std::string_view(response, received).find("\r\n") == std::string_view::npos) {
        intptr_t n = ReceiveChunk(connection.Socket(), response + received, sizeof(response) - 1 - received, timeoutMs,
                                  deadline, receiveError);
        if (n == 0) {
            receiveError = platform::kErrorInvalidData;
            break;
        }
        if (n < 0) {
            break;
        }
        received += static_cast<size_t>(n);
    }
    if (received == 0) {
        error = Connection::NonZero(receiveError);
        return false;
    }
    if (!StateResponseAccepted(response, received)) {
        // A refusal carries no socket error; say what went wrong rather than leave 0.
        error = platform::kErrorInvalidData;
        return false;
    }
    error = 0;
    return true;
}

} // namespace orvane::halolight
