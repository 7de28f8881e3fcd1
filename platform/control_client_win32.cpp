/*
 * Reaches the endpoint through a named pipe in message mode. Connect opens the pipe and stores its
 * handle as an integer, with INVALID_HANDLE_VALUE (-1, the header's initial value) for no
 * connection. Receive polls with a peek until data or the deadline comes, then gathers the pieces
 * of one message. An error in Send or Receive leaves the handle open until Close, which Connect
 * and the destructor also call.
 */
#include "platform/control_client.h"

#include <windows.h>

#include <chrono>

#include "platform/local_endpoint_path.h"
#include "platform/named_pipe_win32.h"

namespace orvane::platform {

namespace {
HANDLE Handle(intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}
// The error codes that mean the other end is gone, as opposed to a failed read on a live pipe.
bool IsEnd(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}
} // namespace

ControlClient::~ControlClient() {
    Close();
}

ClientConnect ControlClient::Connect(const char *name, unsigned long &error, bool sendOnly) {
    Close();
    std::string path = LocalEndpointPath(name, false, error);
    // A pipe created inbound-only refuses a client that asks for read access, so a send-only
    // client asks for writing alone.
    DWORD access = sendOnly ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
    HANDLE pipe = OpenPipeClient(path.c_str(), access);
    if (pipe == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return ClientConnect::not_running;
        }
        return error == ERROR_PIPE_BUSY ? ClientConnect::busy : ClientConnect::failed;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    // A client handle starts in byte mode, where message borders are lost and ERROR_MORE_DATA
    // never comes; Receive depends on both. A send-only client reads nothing and skips this.
    if (!sendOnly && !SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
        error = GetLastError();
        CloseHandle(pipe);
        return ClientConnect::failed;
    }
    handle_ = reinterpret_cast<intptr_t>(pipe);
    error = 0;
    return ClientConnect::connected;
}

bool ControlClient::IsConnected() const {
    return Handle(handle_) != INVALID_HANDLE_VALUE;
}

bool ControlClient::Send(const void *data, size_t length) {
    DWORD written = 0;
    return IsConnected() && WriteFile(Handle(handle_), data, static_cast<DWORD>(length), &written, nullptr) &&
           written == length;
}

ClientReceive ControlClient::Receive(std::string &message, int timeoutMs) {
    message.clear();
    if (!IsConnected()) {
        return ClientReceive::closed;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Peek first: a plain read would wait for ever on a server that never answers.
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(Handle(handle_), nullptr, 0, nullptr, &available, nullptr)) {
            return ClientReceive::closed;
        }
        if (available > 0) {
            break;
        }
        // Checked after the peek, so a time-out of 0 still picks up a message that is already
        // waiting.
        if (std::chrono::steady_clock::now() >= deadline) {
            return ClientReceive::timeout;
        }
        Sleep(1);
    }
    // A message longer than the buffer arrives in pieces, each but the last with ERROR_MORE_DATA.
    for (;;) {
        char buffer[1024];
        DWORD read = 0;
        BOOL ok = ReadFile(Handle(handle_), buffer, sizeof(buffer), &read, nullptr);
        // Appended before the result is tested, because a read that ends in ERROR_MORE_DATA has
        // still filled the buffer. A message of 2500 bytes comes as 1024, 1024 and 452, and only
        // the last read succeeds.
        message.append(buffer, read);
        if (ok) {
            return ClientReceive::message;
        }
        DWORD error = GetLastError();
        if (error != ERROR_MORE_DATA) {
            return IsEnd(error) && message.empty() ? ClientReceive::closed : ClientReceive::message;
        }
    }
}

// Resetting the handle makes a second call harmless, such as the destructor's after an explicit
// Close.
void ControlClient::Close() {
    if (IsConnected()) {
        CloseHandle(Handle(handle_));
        handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    }
}

} // namespace orvane::platform
