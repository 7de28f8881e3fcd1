#include "platform/named_pipe_win32.h"

#include <atomic>

namespace orvane::platform {

namespace {
std::atomic<PipeServerObserver> g_serverObserver{nullptr};
std::atomic<PipeClientObserver> g_clientObserver{nullptr};
} // namespace

void ObservePipeRequests(PipeServerObserver server, PipeClientObserver client) {
    g_serverObserver.store(server);
    g_clientObserver.store(client);
}

HANDLE CreateFirstPipeInstance(const char *path, DWORD openMode, DWORD pipeMode, DWORD outputSize, DWORD inputSize,
                               SECURITY_ATTRIBUTES *security) {
    openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    if (PipeServerObserver observer = g_serverObserver.load()) {
        observer(PipeServerRequest{path, openMode, pipeMode, security});
    }
    return CreateNamedPipeA(path, openMode, pipeMode, 1, outputSize, inputSize, 0, security);
}

HANDLE OpenPipeClient(const char *path, DWORD access) {
    const DWORD flags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    if (PipeClientObserver observer = g_clientObserver.load()) {
        observer(PipeClientRequest{path, access, flags});
    }
    return CreateFileA(path, access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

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
