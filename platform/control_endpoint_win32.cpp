#include "platform/control_endpoint.h"

#include <windows.h>

#include "platform/local_endpoint_path.h"
#include "platform/named_pipe_win32.h"

namespace orvane::platform {

namespace {
HANDLE Handle(intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}
constexpr DWORD kBufferSize = 512;
// A reply may be up to 1023 bytes: in no-wait mode a message larger than the free space of the
// output buffer is not written at all, so that buffer holds the longest reply.
constexpr DWORD kOutputBufferSize = 1024;
} // namespace

ControlEndpoint::~ControlEndpoint() {
    Close();
}

bool ControlEndpoint::Create(const char *name, unsigned long &error) {
    Close();
    unsigned long pathError = 0;
    path_ = LocalEndpointPath(name, true, pathError);
    // A named pipe is reachable over the network unless remote clients are rejected.
    HANDLE pipe = CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   1, kOutputBufferSize, kBufferSize, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    server_ = reinterpret_cast<intptr_t>(pipe);
    error = 0;
    return true;
}

bool ControlEndpoint::IsOpen() const {
    return Handle(server_) != INVALID_HANDLE_VALUE;
}

bool ControlEndpoint::CheckConnect() {
    return PipeCheckConnect(Handle(server_));
}

EndpointRead ControlEndpoint::Read(char *buffer, size_t capacity, size_t &length) {
    return PipeRead(Handle(server_), buffer, capacity, length);
}

bool ControlEndpoint::Write(const char *data, size_t length) {
    DWORD written = 0;
    BOOL ok = WriteFile(Handle(server_), data, static_cast<DWORD>(length), &written, nullptr);
    return ok && written == length;
}

bool ControlEndpoint::ReplyIsSafe() {
    // A disconnection drops what the client has not read yet, and no call tells without waiting
    // whether it has; so the reply is safe once the client has closed its end. Whatever the
    // client still sends (the rest of an over-long message) is read and dropped on the way.
    char scratch[kBufferSize];
    for (int i = 0; i < 8; ++i) {
        DWORD read = 0;
        SetLastError(ERROR_SUCCESS);
        if (ReadFile(Handle(server_), scratch, sizeof(scratch), &read, nullptr)) {
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_MORE_DATA) {
            continue;
        }
        return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
    }
    return false;
}

void ControlEndpoint::Disconnect() {
    if (IsOpen()) {
        DisconnectNamedPipe(Handle(server_));
    }
}

void ControlEndpoint::Close() {
    if (IsOpen()) {
        CloseHandle(Handle(server_));
        server_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    }
}

} // namespace orvane::platform
