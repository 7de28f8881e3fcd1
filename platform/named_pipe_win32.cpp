#include "platform/named_pipe_win32.h"

namespace orvane::platform {

bool PipeCheckConnect(HANDLE pipe) {
    // In no-wait mode the call leaves the error as it was when it succeeds (the first call after
    // a disconnection): a stale ERROR_NO_DATA would read as a connected client.
    SetLastError(ERROR_SUCCESS);
    ConnectNamedPipe(pipe, nullptr);
    DWORD error = GetLastError();
    return error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
}

EndpointRead PipeRead(HANDLE pipe, char *buffer, size_t capacity, size_t &length) {
    DWORD read = 0;
    SetLastError(ERROR_SUCCESS);
    BOOL ok = ReadFile(pipe, buffer, static_cast<DWORD>(capacity), &read, nullptr);
    length = read;
    if (ok) {
        return EndpointRead::message;
    }
    switch (GetLastError()) {
    case ERROR_BROKEN_PIPE:
        return EndpointRead::broken;
    case ERROR_MORE_DATA:
        return EndpointRead::too_long;
    default:
        // ERROR_NO_DATA: nothing sent yet; anything else leaves the connection as it is.
        return EndpointRead::no_data;
    }
}

} // namespace orvane::platform
